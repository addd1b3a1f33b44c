#include "app/app_context.hpp"

#include <stdexcept>

namespace vyre {

bool AppStateRegistry::register_state(std::shared_ptr<AppState> state) {
    std::lock_guard hold(mutex_);
    if (state_) return false;
    state_ = std::move(state);
    return true;
}

std::shared_ptr<AppState> AppStateRegistry::find() const {
    std::lock_guard hold(mutex_);
    return state_;
}

AppState& AppContext::state() const {
    auto found = registry ? registry->find() : nullptr;
    if (!found) throw std::logic_error("application state is not set up");
    // The registry keeps the state for the life of the context, so the reference stays valid.
    return *found;
}

void AppContext::emit(std::string_view event, const nlohmann::json& payload) const {
    if (!events) return;
    try {
        events->emit(event, payload);
    } catch (...) {
        // A failed send is never the operation's failure.
    }
}

std::filesystem::path data_dir(const AppContext& app) { return data_dir(app.data_dir_rule); }

}  // namespace vyre
