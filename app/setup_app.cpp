/*
 * Sets up the application once: it clears settings leftovers, loads the settings, registers a new
 * AppState and starts the idle-lock watcher on a stoppable thread that the caller keeps.
 */
#include "app/setup_app.hpp"

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/idle_lock_watcher.hpp"
#include "app/settings.hpp"

namespace vyre {

std::jthread setup_app(const AppContext& app) {
    remove_settings_leftovers(app);
    Settings settings = load_settings(app);
    const MonotonicInstant now = app.clock.monotonic_now();
    // AppState gets the clock's callable as well as the start instant.
    auto state = std::make_shared<AppState>(std::move(settings), now, app.clock.monotonic_now);
    (void)app.registry->register_state(std::move(state));  // a second setup keeps the first state
    return std::jthread([app](std::stop_token stop) { idle_lock_watcher(app, std::move(stop)); });
}

}  // namespace vyre
