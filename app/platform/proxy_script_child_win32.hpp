// A proxy configuration script run, or automatic detection made, through WinHTTP in a child
// process of this program, on every system. WinHttpGetProxyForUrl runs the script in the calling
// process (asked to: WINHTTP_AUTOPROXY_RUN_INPROCESS, never the system's auto-proxy service) and
// has no way to stop it: a script that never ends would hold a thread and burn a core for the
// process's life, and Wine's script host crashes the process when FindProxyForURL returns
// anything but a string. In a child, the run is ended at its deadline whatever the script does:
// the child is killed then (and with the program, by the job it is placed in). The child is
// handed a script already read (proxy_script_fetch_win32) and serves it to WinHTTP itself
// (proxy_script_relay_win32); detection there only finds a script's address.
// The child is this very program (its own path, never one looked up), started with one fixed
// argument, its standard input and output one pipe private to the call that carries the request
// (the script and the address, or a detection request) and the answer. A program that runs
// scripts so calls serve_as_proxy_script_child_if_started_so() first thing in its entry; until it
// has, no child is started and a script run fails.
// Thread-safety: safe from any thread; each call has its own child.
#pragma once
#ifdef _WIN32

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace vyre::win32 {

// When this process was started as a proxy script child (its one argument CHILD_ARGUMENT, its
// standard input and output one pipe): answers the one request on that pipe and ends the process,
// never returning. Otherwise returns at once, and from then on the program starts children of
// its own for script runs. Called first in the program's entry, before any other work.
void serve_as_proxy_script_child_if_started_so();

enum class ScriptRunFailure {
  Failed,     // the script could not be run (it does not parse, has no FindProxyForURL, throws)
  BadAnswer,  // FindProxyForURL answered something other than a string
  TimedOut,   // no answer by the deadline: the child was ended
};

// FindProxyForURL's answer for `url` under `script`, as the script returned it ("PROXY a:1;
// DIRECT"), within `deadline`. A `url` past 64 KiB, which no script is handed, fails with Failed
// at once.
std::expected<std::string, ScriptRunFailure> run_proxy_script(const std::string& script, const std::string& url,
                                                               std::chrono::steady_clock::time_point deadline);

// The address of the configuration script automatic detection (DHCP, then DNS) finds; nullopt
// when it finds none. Fails with TimedOut past `deadline`, else with Failed.
std::expected<std::optional<std::string>, ScriptRunFailure> detect_proxy_script_address(
    std::chrono::steady_clock::time_point deadline);

}  // namespace vyre::win32

#endif  // _WIN32
