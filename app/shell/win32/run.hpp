// The Windows program's main routine: builds the shell (window "main", WebView2, native
// services), runs the application's setup, and runs the message loop until the window closes.
// Thread-safety: call once, on the process's main thread.
#pragma once
#ifdef _WIN32

namespace vyre::win32 {

// The exit code of a start-up that failed (the reason was shown in a message box).
inline constexpr int STARTUP_FAILURE_EXIT_CODE = 1;

// Returns only when start-up fails, with STARTUP_FAILURE_EXIT_CODE. When the window closes,
// the process ends at once: background threads are neither joined nor waited for, and an open
// vault is left to the system to release.
int run();

}  // namespace vyre::win32

#endif  // _WIN32
