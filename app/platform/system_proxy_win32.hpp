// The proxy Windows' own settings name for an address, for an HTTP library that reads none of
// them itself (libcurl only reads the proxy environment variables). The settings are read the
// way WinHTTP reads them for a session that takes the system's proxy: the user's Internet
// options first (automatic discovery, then the named proxy with its bypass list), then the
// machine's WinHTTP setting (`netsh winhttp set proxy`).
// Thread-safety: safe from any thread. Each call reads the settings afresh; automatic discovery
// runs are shared and bounded for the whole process (see system_proxy_for). The list helpers are
// pure functions.
#pragma once
#ifdef _WIN32

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyre::win32 {

// Why a configuration script the settings lead to cannot be used: the texts a look-up fails with
// when the settings name no proxy beside it.
inline constexpr std::string_view PROXY_DISCOVERY_TIMED_OUT_TEXT = "代理自动配置未及时响应";
inline constexpr std::string_view PROXY_SCRIPT_UNREACHABLE_TEXT = "无法获取代理自动配置脚本";
inline constexpr std::string_view PROXY_SCRIPT_TOO_LARGE_TEXT = "代理自动配置脚本过大";
inline constexpr std::string_view PROXY_SCRIPT_FAILED_TEXT = "代理自动配置脚本无法运行";
inline constexpr std::string_view PROXY_SCRIPT_NO_PROXY_TEXT = "代理自动配置脚本未给出可用的代理";

// The proxy for `url` (http:// or https://) in libcurl's form ("http://host:port",
// "socks4://host:port", ...), or nullopt to go direct: when the settings say so, name no proxy, or
// `url` is not an address of either scheme.
// Automatic discovery (WPAD, a configuration script) decides first when the options ask for it;
// the script, wherever it came from, is shown only HttpUrl::shown_to_script of `url` (no
// credentials or fragment; of an https address, only its scheme, host and port);
// a way that finds no script leaves the decision to the named proxy, then the machine's setting.
// A script that is found but cannot be used (not fetched, past MAX_PROXY_SCRIPT_BYTES, no answer
// by `time_limit`, failing to run, an answer naming nothing this program can use) meets one rule:
// the settings beside it decide as they would without it (the user's proxy and bypass lists where
// they name a proxy, else the machine's setting), going direct only where those settings mean it
// (a host their bypass list matches, a scheme their per-scheme list has no entry for); where
// neither names a proxy, the call fails with the text saying why, never going direct.
// Discovery answers within `time_limit` whatever the script or its server does: its runs are
// shared by the callers asking for the same address under the same options, an answer reused for
// 5 s, a few runs at once, each ended by its first caller's deadline. On every system the script
// (named, or found by detection, which only finds its address) is read by libcurl within the cap
// and the deadline (proxy_script_fetch_win32) and run in a child process of this program that is
// ended at the deadline (proxy_script_child_win32); a program whose entry does not serve as that
// child gets no script run, which is a script that cannot be used.
// Any other error is the text to show as well: the transfer then fails with it, never going direct.
std::expected<std::optional<std::string>, std::string> system_proxy_for(const std::string& url,
                                                                        std::chrono::milliseconds time_limit);

// The proxy a WinHTTP or Internet options proxy list ("host:port",
// "http=host:port;https=host2:port2;socks=host3:port3", entries separated by ';' or whitespace)
// names for `scheme` ("http" or "https"), in libcurl's form; nullopt when it names none. The first
// entry without a "scheme=" or with `scheme`'s serves; where none does, the first "socks=" entry
// serves every scheme, as a SOCKS 4 proxy (the Internet options' reading). An entry's address is
// of the kind its own "kind://" names (http, https, socks, socks4, socks4a, socks5, socks5h), an
// HTTP proxy when it names none, with port 80 (443 for https, 1080 for SOCKS) when none is written,
// as WinHTTP takes it. An entry that serves the scheme but cannot be read ("127.0.0.1:-1", "[::1",
// "ftp://h:1") is the answer as written (with "socks4://" before a "socks=" entry's), never
// skipped for a later one: libcurl then refuses it in its own words, or reads the credentials it
// holds ("socks=u:p@h:1") for a proxy of the kind named.
std::optional<std::string> proxy_from_list(std::wstring_view list, std::string_view scheme);

// The proxy a configuration script's answer ("PROXY a:1; SOCKS b:2; DIRECT") names, in libcurl's
// form, or nullopt for DIRECT: its entries in order as far as the first this program can use
// (DIRECT; PROXY and HTTP, HTTPS, SOCKS and SOCKS4 as SOCKS 4, SOCKS5), entries of other kinds
// passed over; an entry's address is read as in a proxy list, of the kind the entry names. An
// answer with no such entry, or reaching an entry that holds a NUL (which no later reader would
// take whole), fails with PROXY_SCRIPT_NO_PROXY_TEXT.
std::expected<std::optional<std::string>, std::string> proxy_from_script_answer(std::string_view answer);

// Whether a proxy bypass list sends `host` direct. Entries are separated by ';' or whitespace and
// compared without regard to case: "<local>" for a name without a dot, a name or address matched
// whole, '*' standing for any run of characters ("*.example.com", "10.*"). A "scheme://" before
// an entry is ignored, an IPv6 literal may be written in brackets, and an entry naming a port
// matches no host.
bool is_bypassed(std::wstring_view bypass_list, std::string_view host);

}  // namespace vyre::win32

#endif  // _WIN32
