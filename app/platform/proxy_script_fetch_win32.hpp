// The download of a proxy configuration script, by libcurl as every transfer of ours, so it ends
// at its deadline and within its cap on every system (WinHTTP's own download keeps neither under
// Wine: it waits for an answer without end and reads an endless script until memory runs out).
// Thread-safety: each call stands alone; safe from any thread once libcurl's process-wide set-up
// is made (a transfer of ours makes it before it asks for its proxy).
#pragma once
#ifdef _WIN32

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace vyre::win32 {

// The most of a configuration script that is read; a longer one is not used.
inline constexpr std::size_t MAX_PROXY_SCRIPT_BYTES = 1 << 20;

// Why a script could not be had.
enum class ScriptFetchFailure {
  Unreachable,  // no answer of status 200: refused, not found, a TLS or HTTP error
  TooLarge,     // past MAX_PROXY_SCRIPT_BYTES
  TimedOut,     // not in full by the deadline
};

// The script at `address` (http:// or https://, redirects followed within those), read directly
// (no proxy), in full by `deadline`.
std::expected<std::string, ScriptFetchFailure> fetch_proxy_script(const std::string& address,
                                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace vyre::win32

#endif  // _WIN32
