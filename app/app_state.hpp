// AppState: the open vault, the last-activity instant and the in-memory settings of the run.
// Thread-safety: each member sits behind its own PoisonableMutex. Lock order: open_vault, then
// last_activity; current_settings is never held together with another member.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_clock.hpp"
#include "app/poisonable_mutex.hpp"
#include "app/settings.hpp"
#include "core/vault.hpp"

namespace vyre {

inline constexpr std::string_view STATE_LOCK_BROKEN = "状态锁异常";
inline constexpr std::string_view VAULT_NOT_UNLOCKED = "保险库未解锁";

class AppState {
public:
    AppState(Settings settings, MonotonicInstant now,
             std::function<MonotonicInstant()> monotonic_now);

    PoisonableMutex<std::optional<Vault>> open_vault;
    PoisonableMutex<MonotonicInstant> last_activity;
    PoisonableMutex<Settings> current_settings;

    // The clock record_activity reads.
    const std::function<MonotonicInstant()> monotonic_now;
};

// Stores the current monotonic instant in last_activity; does nothing when that mutex is broken.
void record_activity(AppState& state);

// The open vault while its mutex is held (see lock_open_vault).
class OpenVaultAccess {
public:
    explicit OpenVaultAccess(PoisonableMutex<std::optional<Vault>>::Guard guard)
        : guard_(std::move(guard)) {}
    Vault& vault() const { return (**guard_).value(); }
    Vault* operator->() const { return &vault(); }
    // Ends the hold early (a body that writes its audit record after releasing).
    void release() { guard_.reset(); }

private:
    std::optional<PoisonableMutex<std::optional<Vault>>::Guard> guard_;
};

// The access rule for the open vault: waits for the mutex; "状态锁异常" when it is broken,
// "保险库未解锁" when no vault is open (the mutex released in both cases); else holds it.
std::expected<OpenVaultAccess, std::string> lock_open_vault(AppState& state);

// Locking: takes the open vault out and drops it WHATEVER the broken mark says, so a vault never
// stays unlocked after the user was told it is locked. True when a vault was dropped.
bool drop_open_vault(AppState& state);

// Puts `vault` in place of the open one (dropping the old one after the new is in hand). With a
// broken mutex the new vault is dropped instead and the old one stays; returns false then.
bool install_open_vault(AppState& state, Vault vault);

}  // namespace vyre
