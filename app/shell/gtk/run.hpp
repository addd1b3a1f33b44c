// The program's main routine: builds the shell (window, page, native services), runs the
// application's setup, and runs the GTK main loop until the window closes.
// Thread-safety: call once, on the process's main thread.
#pragma once

namespace vyre {

// Returns only when start-up fails, with the exit code (the failure text is on stderr). When
// the window closes, the process ends at once: background threads (long commands, the idle
// watcher, audit uploads) are neither joined nor waited for, and an open vault is left to the
// system to release.
int run(int argc, char** argv);

}  // namespace vyre
