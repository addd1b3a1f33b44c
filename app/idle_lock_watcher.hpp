// Idle auto-lock: drops the open vault after `autoLockMinutes` without activity and tells the page.
// Thread-safety: runs on its own thread; takes the AppState mutexes one at a time, never two.
#pragma once

#include <stop_token>

namespace vyre {

struct AppContext;

// One check (the state looked up, settings and idle time read, the vault dropped and
// "vault-locked" with payload "idle" sent). The activity time is read again once the open-vault
// mutex is held, so activity recorded while waiting for a long body keeps the vault open.
// True when it dropped a vault.
bool idle_lock_check(const AppContext& app);

// Sleeps `app.idle_check_interval`, checks, repeats until `stop` is requested.
void idle_lock_watcher(const AppContext& app, std::stop_token stop);

}  // namespace vyre
