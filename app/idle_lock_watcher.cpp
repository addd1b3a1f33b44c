#include "app/idle_lock_watcher.hpp"

#include <condition_variable>
#include <mutex>

#include "app/app_context.hpp"
#include "app/app_state.hpp"

namespace vyre {
namespace {

// Whole seconds from `since` to `now`, 0 when `since` is not earlier.
std::uint64_t idle_seconds(MonotonicInstant since, MonotonicInstant now) {
    if (now <= since) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

// The idle time against last_activity, or nothing when that mutex is broken.
std::optional<std::uint64_t> read_idle_seconds(AppState& state) {
    auto held = state.last_activity.lock();
    if (held.broken()) return std::nullopt;
    return idle_seconds(*held, state.monotonic_now());
}

}  // namespace

bool idle_lock_check(const AppContext& app) {
    auto found = app.registry ? app.registry->find() : nullptr;
    if (!found) return false;
    AppState& state = *found;

    std::uint64_t threshold;
    {
        auto held = state.current_settings.lock();
        if (held.broken()) return false;
        if (held->auto_lock_minutes == 0) return false;
        threshold = static_cast<std::uint64_t>(held->auto_lock_minutes) * 60u;
    }
    const auto idle = read_idle_seconds(state);
    if (!idle || *idle < threshold) return false;

    {
        auto held = state.open_vault.lock();
        // A broken mark does not keep a vault open: dropping it is always the safe way out.
        if (!held->has_value()) return false;
        // Activity may have been recorded while a long body held the vault; honour it.
        const auto idle_now = read_idle_seconds(state);
        if (idle_now && *idle_now < threshold) return false;
        std::optional<Vault> taken;
        taken.swap(*held);
        drop_vault(std::move(*taken));
    }
    app.emit("vault-locked", "idle");
    return true;
}

void idle_lock_watcher(const AppContext& app, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
        {
            std::unique_lock hold(mutex);
            wake.wait_for(hold, stop, app.idle_check_interval, [] { return false; });
        }
        if (stop.stop_requested()) return;
        try {
            (void)idle_lock_check(app);
        } catch (...) {
            // The watcher lives for the whole run; one failed pass must not end it.
        }
    }
}

}  // namespace vyre
