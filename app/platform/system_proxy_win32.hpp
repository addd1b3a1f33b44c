// The proxy Windows' own settings name for an address, for an HTTP library that reads none of
// them itself (libcurl only reads the proxy environment variables). The settings are read the
// way WinHTTP reads them for a session that takes the system's proxy: the user's Internet
// options first (automatic discovery, then the named proxy with its bypass list), then the
// machine's WinHTTP setting (`netsh winhttp set proxy`).
// Thread-safety: each call reads the settings afresh and opens its own WinHTTP session; safe from
// any thread. The list helpers are pure functions.
#pragma once
#ifdef _WIN32

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyre::win32 {

// The proxy for `url` (http:// or https://) in libcurl's form ("http://host:port"), or nullopt
// when the settings say to go direct, name no proxy, or `url` is not an address of either
// scheme. Automatic discovery (WPAD, a configuration script) is asked on a session whose
// timeouts (resolving, connecting, sending, receiving) are what is left of `time_limit`, and not
// asked once it has run out; the system's own detection steps (DHCP, DNS) and Wine's WinHTTP,
// which fetches the script on a session of its own, are not held to them. A discovery that fails
// falls back to the proxy the options name. An error is the text to show: the transfer then
// fails with it, never going direct.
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
