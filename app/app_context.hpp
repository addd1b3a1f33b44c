// AppContext: the application handle that setup, the idle watcher, the operation bodies and the
// commands take: the state registry, the data-folder rule, the event sink, the clocks, the data
// files as last held open.
// Thread-safety: a cheap copyable value of shared handles; every member is safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_clock.hpp"
#include "app/audit_upload.hpp"
#include "app/data_dir.hpp"
#include "app/event_sink.hpp"
#include "app/known_data_files.hpp"

namespace vyre {

class AppState;

inline constexpr std::chrono::milliseconds IDLE_CHECK_INTERVAL{5000};

// Holds the one AppState of the run; the first registration wins.
class AppStateRegistry {
public:
    // False (and `state` discarded) when a state is registered already.
    bool register_state(std::shared_ptr<AppState> state);
    // The registered state, or null before setup.
    [[nodiscard]] std::shared_ptr<AppState> find() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AppState> state_;
};

struct AppContext {
    std::shared_ptr<AppStateRegistry> registry = std::make_shared<AppStateRegistry>();
    DataDirRule data_dir_rule = system_data_dir_rule();
    std::shared_ptr<EventSink> events;  // null: events are dropped
    AppClock clock;
    std::shared_ptr<AuditUploader> audit_uploader = std::make_shared<AuditUploader>();  // null: no uploads
    // Serialises read-modify-write cycles of "settings.json" within the process.
    std::shared_ptr<std::mutex> settings_file_mutex = std::make_shared<std::mutex>();
    // The data files as last held open; exports keep them in place under any name.
    std::shared_ptr<KnownDataFiles> known_data_files = std::make_shared<KnownDataFiles>();
    std::chrono::milliseconds idle_check_interval = IDLE_CHECK_INTERVAL;

    // The registered state; throws std::logic_error when called before setup_app.
    [[nodiscard]] AppState& state() const;
    // Sends an event through `events`; a missing sink or a throwing one is ignored.
    void emit(std::string_view event, const nlohmann::json& payload) const;
};

// The data folder of this context (see data_dir.hpp).
std::filesystem::path data_dir(const AppContext& app);

}  // namespace vyre
