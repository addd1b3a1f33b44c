#ifdef _WIN32

#include "app/platform/system_proxy_win32.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/ascii_text.hpp"
#include "app/platform/http_url_win32.hpp"
#include "app/platform/win32_text.hpp"

namespace vyre::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// The strings WinHTTP hands out with its proxy settings are the caller's to free with GlobalFree.
struct GlobalFreeText {
  void operator()(wchar_t* text) const { GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreeText>;

std::wstring_view view_of(const GlobalText& text) { return text ? std::wstring_view(text.get()) : std::wstring_view(); }

struct SessionHandle {
  HINTERNET handle = nullptr;
  explicit SessionHandle(HINTERNET h) : handle(h) {}
  ~SessionHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;
};

bool is_separator(wchar_t c) { return c == L';' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// The non-empty entries of a proxy or bypass list, as UTF-8.
std::vector<std::string> list_entries(std::wstring_view list) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (at < list.size()) {
    if (is_separator(list[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < list.size() && !is_separator(list[end])) ++end;
    entries.push_back(narrow(list.substr(at, end - at)));
    at = end;
  }
  return entries;
}

// One proxy list entry's address ("[scheme://]host[:port]") in libcurl's form; nullopt for
// a SOCKS or other non-HTTP proxy, which serves neither scheme. An address that cannot be read
// (no host, a port that is not a number, an unclosed bracket) comes back as written: the user
// named a proxy there, so the transfer must not go direct, and libcurl refuses the value in the
// words the Linux form gives for it in a proxy variable.
std::optional<std::string> curl_proxy_address(std::string_view address) {
  const std::string unreadable(address);
  std::string scheme = "http";
  if (const std::size_t separator = address.find("://"); separator != std::string_view::npos) {
    scheme = ascii_lowered(address.substr(0, separator));
    if (scheme.empty()) return unreadable;
    if (scheme != "http" && scheme != "https") return std::nullopt;
    address.remove_prefix(separator + 3);
  }
  while (address.ends_with('/')) address.remove_suffix(1);
  const std::size_t host_end = address.starts_with('[') ? address.find(']') : address.find(':');
  if (address.starts_with('[') && host_end == std::string_view::npos) return unreadable;
  const std::size_t port_at = address.starts_with('[') ? host_end + 1 : host_end;
  const std::string_view host = address.substr(0, port_at);
  if (host.empty() || host == "[]") return unreadable;
  std::string port = scheme == "https" ? "443" : "80";  // WinHTTP's default; libcurl's is 1080
  if (port_at < address.size()) {
    const std::string_view written = address.substr(port_at);
    if (written.size() < 2 || written[0] != ':') return unreadable;
    port = written.substr(1);
    if (port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return unreadable;
  }
  return scheme + "://" + std::string(host) + ":" + port;
}

// Whether `text` matches `pattern` whole, '*' standing for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;  // the last '*' seen, to widen on a mismatch
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// What one source of settings decides for the address: a proxy, or direct when none.
struct Decision {
  std::optional<std::string> proxy;
};

Decision decide(std::wstring_view proxy_list, std::wstring_view bypass_list, const HttpUrl& url) {
  if (is_bypassed(bypass_list, url.host)) return {};
  return {proxy_from_list(proxy_list, url.scheme)};
}

struct UserSettings {
  bool auto_detect = false;
  GlobalText script_url;
  GlobalText proxy;
  GlobalText bypass;
};

std::optional<UserSettings> read_user_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  const bool read = WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE;
  UserSettings settings{.auto_detect = config.fAutoDetect != FALSE,
                        .script_url = GlobalText(config.lpszAutoConfigUrl),
                        .proxy = GlobalText(config.lpszProxy),
                        .bypass = GlobalText(config.lpszProxyBypass)};
  if (!read) return std::nullopt;
  return settings;
}

// Automatic discovery as the user's options ask for it: detection (DHCP, then DNS) first, then
// the configuration script they name, the order WinHTTP follows when given both. Two calls, as
// some WinHTTP implementations refuse both ways in one. Nullopt when neither gives an answer.
std::optional<Decision> discover(const std::string& url, const HttpUrl& parsed, const UserSettings& user,
                                 std::chrono::milliseconds time_limit) {
  std::vector<WINHTTP_AUTOPROXY_OPTIONS> ways;
  if (user.auto_detect) {
    ways.push_back({.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT,
                    .dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A,
                    .fAutoLogonIfChallenged = TRUE});
  }
  if (!view_of(user.script_url).empty()) {
    ways.push_back({.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL, .lpszAutoConfigUrl = user.script_url.get(),
                    .fAutoLogonIfChallenged = TRUE});
  }
  if (ways.empty()) return std::nullopt;

  const auto deadline = Clock::now() + time_limit;
  SessionHandle session(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.handle == nullptr) return std::nullopt;
  const std::wstring wide_url = widen(url);
  for (WINHTTP_AUTOPROXY_OPTIONS& way : ways) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // 0 would mean no limit.
    const int step_limit = static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
    if (!WinHttpSetTimeouts(session.handle, step_limit, step_limit, step_limit, step_limit)) break;
    WINHTTP_PROXY_INFO info{};
    const bool answered = WinHttpGetProxyForUrl(session.handle, wide_url.c_str(), &way, &info) != FALSE;
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    if (!answered) continue;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) return decide(view_of(proxy), view_of(bypass), parsed);
    return Decision{};  // the script says DIRECT
  }
  return std::nullopt;
}

// The machine's WinHTTP setting; direct when it names no proxy or cannot be read.
Decision machine_setting(const HttpUrl& url) {
  WINHTTP_PROXY_INFO info{};
  const bool read = WinHttpGetDefaultProxyConfiguration(&info) != FALSE;
  const GlobalText proxy(info.lpszProxy);
  const GlobalText bypass(info.lpszProxyBypass);
  if (!read || info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return {};
  return decide(view_of(proxy), view_of(bypass), url);
}

}  // namespace

std::optional<std::string> proxy_from_list(std::wstring_view list, std::string_view scheme) {
  for (const std::string& entry : list_entries(list)) {
    std::string_view address = entry;
    // "scheme=address"; an '=' past "://" would belong to the address.
    if (const std::size_t equals = address.find('='); equals < address.find("://")) {
      if (ascii_lowered(address.substr(0, equals)) != ascii_lowered(scheme)) continue;
      address.remove_prefix(equals + 1);
    }
    if (address.empty()) continue;  // "http=" names no proxy
    if (auto proxy = curl_proxy_address(address)) return proxy;
  }
  return std::nullopt;
}

bool is_bypassed(std::wstring_view bypass_list, std::string_view host) {
  const std::string name = ascii_lowered(host);
  for (std::string entry : list_entries(bypass_list)) {
    entry = ascii_lowered(entry);
    if (entry == "<local>") {
      if (name.find_first_of(".:") == std::string::npos) return true;
      continue;
    }
    if (const std::size_t separator = entry.find("://"); separator != std::string::npos) entry.erase(0, separator + 3);
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty() && wildcard_match(entry, name)) return true;
  }
  return false;
}

std::expected<std::optional<std::string>, std::string> system_proxy_for(const std::string& url,
                                                                      std::chrono::milliseconds time_limit) {
  const auto parsed = parse_http_url(url);
  if (!parsed) return std::nullopt;
  if (const auto user = read_user_settings()) {
    if (auto discovered = discover(url, *parsed, *user, time_limit)) return std::move(discovered->proxy);
    if (!view_of(user->proxy).empty()) return decide(view_of(user->proxy), view_of(user->bypass), *parsed).proxy;
  }
  return machine_setting(*parsed).proxy;
}

}  // namespace vyre::win32

#endif  // _WIN32
