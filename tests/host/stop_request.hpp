// How the loopback test host is asked to stop: SIGTERM or SIGINT on POSIX systems; on Windows,
// where no signal reaches a program started under another system's tools, the end of its
// standard input when that is a pipe (the starter closes its end) or a console, and a console's
// Ctrl+C, Ctrl+Break or close. Not part of the shipped application.
// Thread-safety: prepare_stop_request runs first, before the process starts any thread;
// wait_for_stop_request then runs on one thread.
#pragma once

namespace vyre::host {

// How the host is stopped, in words, for its help.
const char* stop_request_help();
// On POSIX, blocks the stop signals in the calling thread, so every thread started later
// inherits the mask and only wait_for_stop_request takes them.
void prepare_stop_request();
// Returns once the host is asked to stop.
void wait_for_stop_request();

}  // namespace vyre::host
