/*
 * Builds the run's AppState and provides the routines that change its open vault and activity
 * stamp, each under that member's PoisonableMutex. lock_open_vault gives callers a guard that
 * keeps the vault mutex held until it is released. install_open_vault and drop_open_vault replace
 * or remove the vault within one hold, so the old vault is dropped before any other thread can see
 * the slot.
 */
#include "app/app_state.hpp"

namespace vyre {

AppState::AppState(Settings settings, MonotonicInstant now, std::function<MonotonicInstant()> monotonic)
    : open_vault(), last_activity(now), current_settings(std::move(settings)), monotonic_now(std::move(monotonic)) {}

void record_activity(AppState& state) {
    auto held = state.last_activity.lock();
    if (held.broken()) return;
    *held = state.monotonic_now();
}

std::expected<OpenVaultAccess, std::string> lock_open_vault(AppState& state) {
    auto held = state.open_vault.lock();
    if (held.broken()) return std::unexpected(std::string(STATE_LOCK_BROKEN));
    if (!held->has_value()) return std::unexpected(std::string(VAULT_NOT_UNLOCKED));
    // The guard moves into the access object, so the mutex stays held until release() or
    // destruction.
    return OpenVaultAccess(std::move(held));
}

bool drop_open_vault(AppState& state) {
    std::optional<Vault> taken;
    {
        auto held = state.open_vault.lock();
        if (!held->has_value()) return false;
        taken.swap(*held);
        // Dropped while still held, so nobody sees the file locked without a vault in memory.
        drop_vault(std::move(*taken));
    }
    return true;
}

bool install_open_vault(AppState& state, Vault vault) {
    auto held = state.open_vault.lock();
    if (held.broken()) {
        drop_vault(std::move(vault));
        return false;
    }
    if (held->has_value()) {
        // The old vault is dropped and the new one placed within one hold, so no reader sees the
        // slot in between.
        drop_vault(std::move(**held));
        held->reset();
    }
    held->emplace(std::move(vault));
    return true;
}

}  // namespace vyre
