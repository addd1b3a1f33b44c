// The proxy Windows' own settings name for an address, for an HTTP library that reads none of
// them itself (libcurl only reads the proxy environment variables). The settings are read the
// way WinHTTP reads them for a session that takes the system's proxy: the user's Internet
// options first (automatic discovery, then the named proxy with its bypass list), then the
// machine's WinHTTP setting (`netsh winhttp set proxy`).
// Thread-safety: safe from any thread. Each call reads the settings afresh; automatic discovery
// runs one at a time for the whole process (see system_proxy_for). The list helpers are pure
// functions.
#pragma once
#ifdef _WIN32

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyre::win32 {

// What system_proxy_for answers when automatic discovery has not answered by its deadline.
inline constexpr std::string_view PROXY_DISCOVERY_TIMED_OUT_TEXT = "代理自动配置未及时响应";

// The proxy for `url` (http:// or https://) in libcurl's form ("http://host:port"), or nullopt
// when the settings say to go direct, name no proxy, or `url` is not an address of either
// scheme. A discovery that answers nothing falls back to the proxy the options name.
// Automatic discovery (WPAD, a configuration script) answers within `time_limit` or the call fails
// with PROXY_DISCOVERY_TIMED_OUT_TEXT, whatever the script or its server does. One discovery runs
// at a time in the process, on a thread of its own, its answer shared by the callers asking for the
// same address under the same options and reused for 5 s. Real Windows' asynchronous resolver is
// cancelled at the deadline; where the system has none that works (Wine), the script is read here
// within MAX_PROXY_SCRIPT_BYTES and the deadline and run by WinHttpGetProxyForUrl, which, past the
// deadline, is abandoned to end on its thread; later callers wait for it rather than start another.
// Any other error is the text to show as well: the transfer then fails with it, never going direct.
std::expected<std::optional<std::string>, std::string> system_proxy_for(const std::string& url,
                                                                        std::chrono::milliseconds time_limit);

// The first entry of a WinHTTP or Internet options proxy list ("host:port",
// "http=host:port;https=host2:port2", entries separated by ';' or whitespace) that serves
// `scheme` ("http" or "https"), in libcurl's form, with port 80 (443 for an https:// proxy) when
// the entry names none, as WinHTTP takes it; nullopt when none does. An entry without a
// "scheme=" serves both; a socks= or ftp= entry, or one that names a SOCKS proxy, serves neither.
// An entry that serves the scheme but cannot be read ("127.0.0.1:-1", "[::1") is the answer as
// written, never skipped for a later one: libcurl then refuses it in its own words.
std::optional<std::string> proxy_from_list(std::wstring_view list, std::string_view scheme);

// Whether a proxy bypass list sends `host` direct. Entries are separated by ';' or whitespace and
// compared without regard to case: "<local>" for a name without a dot, a name or address matched
// whole, '*' standing for any run of characters ("*.example.com", "10.*"). A "scheme://" before
// an entry is ignored, an IPv6 literal may be written in brackets, and an entry naming a port
// matches no host.
bool is_bypassed(std::wstring_view bypass_list, std::string_view host);

}  // namespace vyre::win32

#endif  // _WIN32
