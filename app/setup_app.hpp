// Application setup: loads the settings, builds and registers AppState, starts the idle watcher.
// Thread-safety: call once, on the shell's main thread, before the first command.
#pragma once

#include <thread>

namespace vyre {

struct AppContext;

// The returned thread runs the idle watcher; keep it for the life of the application (destroying
// it stops and joins the watcher). A second call leaves the first registered AppState in place.
[[nodiscard]] std::jthread setup_app(const AppContext& app);

}  // namespace vyre
