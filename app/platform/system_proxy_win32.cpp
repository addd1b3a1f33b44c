#ifdef _WIN32

#include "app/platform/system_proxy_win32.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/ascii_text.hpp"
#include "app/shared_lookup.hpp"
#include "app/platform/http_url_win32.hpp"
#include "app/platform/proxy_script_child_win32.hpp"
#include "app/platform/proxy_script_fetch_win32.hpp"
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

bool is_socks_scheme(std::string_view scheme) {
  return scheme == "socks" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h";
}

// One proxy's address ("[scheme://]host[:port]") in libcurl's form, of the kind its scheme names
// (`kind` when it names none): http and https, whose port is WinHTTP's (80, 443) when none is
// written, and the SOCKS kinds libcurl reads (socks, socks4, socks4a, socks5, socks5h), port 1080.
// An address that cannot be read (no host, a port that is not a number, an unclosed bracket, a
// scheme libcurl has no proxy of) comes back as written: the user named a proxy there, so the
// transfer must not go direct, and libcurl refuses the value in the words the Linux form gives for
// it in a proxy variable. One of a kind other than http written without a scheme keeps its kind
// ("u:p@h:1" from a SOCKS5 entry is "socks5://u:p@h:1"), which libcurl would otherwise read as an
// HTTP proxy's.
std::string curl_proxy_address(std::string_view address, std::string_view kind = "http") {
  const std::string unreadable = address.find("://") == std::string_view::npos && kind != "http"
                                     ? std::string(kind) + "://" + std::string(address)
                                     : std::string(address);
  std::string scheme(kind);
  if (const std::size_t separator = address.find("://"); separator != std::string_view::npos) {
    scheme = ascii_lowered(address.substr(0, separator));
    if (scheme != "http" && scheme != "https" && !is_socks_scheme(scheme)) return unreadable;
    address.remove_prefix(separator + 3);
  }
  while (address.ends_with('/')) address.remove_suffix(1);
  const std::size_t host_end = address.starts_with('[') ? address.find(']') : address.find(':');
  if (address.starts_with('[') && host_end == std::string_view::npos) return unreadable;
  const std::size_t port_at = address.starts_with('[') ? host_end + 1 : host_end;
  const std::string_view host = address.substr(0, port_at);
  if (host.empty() || host == "[]") return unreadable;
  std::string port = scheme == "https" ? "443" : scheme == "http" ? "80" : "1080";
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

// "a.example.com." names the same host as "a.example.com": the resolver reads the final dot as
// the root's. An entry of "*." keeps its dot: without it, it would bypass every host.
std::string_view without_root_dot(std::string_view name) {
  if (name.size() > 1 && name.back() == '.' && name[name.size() - 2] != '*') name.remove_suffix(1);
  return name;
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

// The ways automatic discovery is asked for, as the user's options ask for it: detection (DHCP,
// then DNS) first, then the configuration script they name, the order WinHTTP follows when given
// both.
struct DiscoveryWays {
  bool auto_detect = false;
  std::wstring script_url;
};

// What automatic discovery came to: the script's answer (a proxy, or direct), why a script that
// was found could not be used, or neither when no way found a script.
struct Discovery {
  std::optional<Decision> decision;
  std::optional<std::string> unusable;
};

Discovery answered(std::expected<std::optional<std::string>, std::string> answer) {
  if (!answer) return Discovery{.unusable = std::move(answer.error())};
  return Discovery{.decision = Decision{std::move(*answer)}};
}

std::string unusable_text(ScriptRunFailure failure) {
  switch (failure) {
    case ScriptRunFailure::TimedOut: return std::string(PROXY_DISCOVERY_TIMED_OUT_TEXT);
    case ScriptRunFailure::BadAnswer: return std::string(PROXY_SCRIPT_NO_PROXY_TEXT);
    case ScriptRunFailure::Failed: break;
  }
  return std::string(PROXY_SCRIPT_FAILED_TEXT);
}

std::string unusable_text(ScriptFetchFailure failure) {
  switch (failure) {
    case ScriptFetchFailure::TimedOut: return std::string(PROXY_DISCOVERY_TIMED_OUT_TEXT);
    case ScriptFetchFailure::TooLarge: return std::string(PROXY_SCRIPT_TOO_LARGE_TEXT);
    case ScriptFetchFailure::Unreachable: break;
  }
  return std::string(PROXY_SCRIPT_UNREACHABLE_TEXT);
}

// The script at `script_address` asked about `url`: read by libcurl within the cap and the
// deadline, run in a child ended at the deadline.
Discovery run_script_from(const std::string& script_address, const HttpUrl& url, Clock::time_point deadline) {
  const auto script = fetch_proxy_script(script_address, deadline);
  if (!script) return Discovery{.unusable = unusable_text(script.error())};
  const auto answer = run_proxy_script(*script, url.shown_to_script, deadline);
  if (!answer) return Discovery{.unusable = unusable_text(answer.error())};
  return answered(proxy_from_script_answer(*answer));
}

// Automatic discovery by each way in turn until one finds a script, within `deadline`. Detection
// (in a child) only finds the script's address; every script is read and run the same way. A way
// that finds no script gives way to the next; the first script found decides.
Discovery discover(const HttpUrl& parsed, const DiscoveryWays& ways, Clock::time_point deadline) {
  if (ways.auto_detect) {
    const auto detected = detect_proxy_script_address(deadline);
    if (!detected) return Discovery{.unusable = unusable_text(detected.error())};
    if (*detected) return run_script_from(**detected, parsed, deadline);
  }
  if (!ways.script_url.empty()) return run_script_from(narrow(ways.script_url), parsed, deadline);
  return {};
}

// Discovery's runs, shared by the callers asking for the same address under the same options, an
// answer reused for a few seconds, each run ended by its deadline: a configuration script that
// never answers, never ends or sends without end holds at most one run per address for its
// deadline, and at most a few at once.
SharedLookup<Discovery>& discoveries() {
  static SharedLookup<Discovery> lookup(std::chrono::seconds(5), 4);
  return lookup;
}

// The machine's WinHTTP setting; nullopt when it names no proxy or cannot be read.
std::optional<Decision> machine_setting(const HttpUrl& url) {
  WINHTTP_PROXY_INFO info{};
  const bool read = WinHttpGetDefaultProxyConfiguration(&info) != FALSE;
  const GlobalText proxy(info.lpszProxy);
  const GlobalText bypass(info.lpszProxyBypass);
  if (!read || info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || view_of(proxy).empty()) return std::nullopt;
  return decide(view_of(proxy), view_of(bypass), url);
}

}  // namespace

std::optional<std::string> proxy_from_list(std::wstring_view list, std::string_view scheme) {
  std::optional<std::string> socks;
  for (const std::string& entry : list_entries(list)) {
    std::string_view address = entry;
    // "scheme=address"; an '=' past "://" would belong to the address.
    if (const std::size_t equals = address.find('='); equals < address.find("://")) {
      const std::string named = ascii_lowered(address.substr(0, equals));
      address.remove_prefix(equals + 1);
      if (address.empty()) continue;  // "http=" names no proxy
      if (named == "socks") {
        if (!socks) socks = curl_proxy_address(address, "socks4");
        continue;
      }
      if (named != ascii_lowered(scheme)) continue;
    }
    if (address.empty()) continue;
    return curl_proxy_address(address);
  }
  return socks;
}

std::expected<std::optional<std::string>, std::string> proxy_from_script_answer(std::string_view answer) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!answer.empty()) {
    const std::size_t end = std::min(answer.find(';'), answer.size());
    std::string_view entry = answer.substr(0, end);
    answer.remove_prefix(std::min(end + 1, answer.size()));
    while (!entry.empty() && is_blank(entry.front())) entry.remove_prefix(1);
    while (!entry.empty() && is_blank(entry.back())) entry.remove_suffix(1);
    std::size_t keyword_end = 0;
    while (keyword_end < entry.size() && !is_blank(entry[keyword_end])) ++keyword_end;
    const std::string keyword = ascii_lowered(entry.substr(0, keyword_end));
    std::string_view address = entry.substr(keyword_end);
    while (!address.empty() && is_blank(address.front())) address.remove_prefix(1);
    // A NUL cuts the entry short for every reader after this one (libcurl takes a C string):
    // "PROXY 127.0.0.1\0:P" would reach port 80, a proxy the script never named.
    if (entry.find('\0') != std::string_view::npos) break;
    if (keyword == "direct") return std::nullopt;
    const char* kind = keyword == "proxy" || keyword == "http"    ? "http"
                       : keyword == "https"                       ? "https"
                       : keyword == "socks" || keyword == "socks4" ? "socks4"
                       : keyword == "socks5"                      ? "socks5"
                                                                  : nullptr;
    if (kind == nullptr || address.empty()) continue;
    return curl_proxy_address(address, kind);
  }
  return std::unexpected(std::string(PROXY_SCRIPT_NO_PROXY_TEXT));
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
    if (!entry.empty() && wildcard_match(without_root_dot(entry), without_root_dot(name))) return true;
  }
  return false;
}

std::expected<std::optional<std::string>, std::string> system_proxy_for(const std::string& url,
                                                                        std::chrono::milliseconds time_limit) {
  const auto parsed = parse_http_url(url);
  if (!parsed) return std::nullopt;
  const auto user = read_user_settings();
  const auto named = [&]() -> std::optional<Decision> {
    if (user && !view_of(user->proxy).empty()) return decide(view_of(user->proxy), view_of(user->bypass), *parsed);
    return machine_setting(*parsed);
  };
  if (user) {
    DiscoveryWays ways{.auto_detect = user->auto_detect, .script_url = std::wstring(view_of(user->script_url))};
    if (ways.auto_detect || !ways.script_url.empty()) {
      const auto deadline = Clock::now() + time_limit;
      // The script is asked about the address the transfer reads, never the text as written,
      // which WinHTTP reads otherwise or not at all (no scheme, a percent-encoded host), and only
      // about what it may be shown of it. Runs are shared and kept by that too: addresses the
      // script cannot tell apart get one answer, and no credential sits in the kept results.
      const std::string key =
          parsed->shown_to_script + '\n' + (ways.auto_detect ? "detect" : "") + '\n' + narrow(ways.script_url);
      auto discovered = discoveries().get(key, deadline, [parsed = *parsed, ways, deadline] {
        return discover(parsed, ways, deadline);
      });
      if (!discovered) discovered = Discovery{.unusable = std::string(PROXY_DISCOVERY_TIMED_OUT_TEXT)};
      if (discovered->decision) return std::move(discovered->decision->proxy);
      if (discovered->unusable) {
        // A script that cannot be used: the settings beside it decide as they would without it
        // (direct only where they themselves mean it: a bypassed host, a scheme their list has
        // no entry for); where they name no proxy, the look-up fails rather than going direct.
        if (auto fallback = named()) return std::move(fallback->proxy);
        return std::unexpected(std::move(*discovered->unusable));
      }
    }
  }
  if (auto decision = named()) return std::move(decision->proxy);
  return std::nullopt;
}

}  // namespace vyre::win32

#endif  // _WIN32
