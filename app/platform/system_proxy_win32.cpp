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
#include "app/platform/winhttp_handle_win32.hpp"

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
// it in a proxy variable.
std::string curl_proxy_address(std::string_view address, std::string_view kind = "http") {
  const std::string unreadable(address);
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
// both. Two calls, as some WinHTTP implementations refuse both ways in one.
struct DiscoveryWays {
  bool auto_detect = false;
  std::wstring script_url;

  std::vector<WINHTTP_AUTOPROXY_OPTIONS> options() {
    std::vector<WINHTTP_AUTOPROXY_OPTIONS> ways;
    if (auto_detect) {
      ways.push_back({.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT,
                      .dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A,
                      .fAutoLogonIfChallenged = TRUE});
    }
    if (!script_url.empty()) {
      ways.push_back({.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL, .lpszAutoConfigUrl = script_url.data(),
                      .fAutoLogonIfChallenged = TRUE});
    }
    return ways;
  }
};

long long milliseconds_left(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// What is left of the deadline as a WinHTTP time-out (0 would mean none); false once it has run out.
bool set_timeouts(HINTERNET session, Clock::time_point deadline) {
  const long long left = milliseconds_left(deadline);
  if (left <= 0) return false;
  const int limit = static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
  return WinHttpSetTimeouts(session, limit, limit, limit, limit) != FALSE;
}

// The asynchronous resolver's entry points, where winhttp.dll has them (Windows 8 on; Wine 8
// exports them, but its WinHttpCreateProxyResolver always fails).
struct AsyncResolverApi {
  decltype(&WinHttpCreateProxyResolver) create = nullptr;
  decltype(&WinHttpGetProxyForUrlEx) get_for_url = nullptr;
  decltype(&WinHttpGetProxyResult) get_result = nullptr;
  decltype(&WinHttpFreeProxyResult) free_result = nullptr;
};

const AsyncResolverApi& async_resolver_api() {
  static const AsyncResolverApi api = [] {
    const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    if (winhttp == nullptr) return AsyncResolverApi{};
    const auto entry = [winhttp](const char* name) { return reinterpret_cast<void*>(GetProcAddress(winhttp, name)); };
    AsyncResolverApi found{
        .create = reinterpret_cast<decltype(&WinHttpCreateProxyResolver)>(entry("WinHttpCreateProxyResolver")),
        .get_for_url = reinterpret_cast<decltype(&WinHttpGetProxyForUrlEx)>(entry("WinHttpGetProxyForUrlEx")),
        .get_result = reinterpret_cast<decltype(&WinHttpGetProxyResult)>(entry("WinHttpGetProxyResult")),
        .free_result = reinterpret_cast<decltype(&WinHttpFreeProxyResult)>(entry("WinHttpFreeProxyResult"))};
    if (!found.create || !found.get_for_url || !found.get_result || !found.free_result) return AsyncResolverApi{};
    return found;
  }();
  return api;
}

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

// A resolver's list read as a script's answer: entries in order as far as the first that is
// direct or a proxy of a kind libcurl speaks (WinHTTP's SOCKS is version 4, as its proxy lists').
std::expected<std::optional<std::string>, std::string> proxy_from_resolver(const WINHTTP_PROXY_RESULT& result) {
  for (DWORD i = 0; i < result.cEntries; ++i) {
    const WINHTTP_PROXY_RESULT_ENTRY& entry = result.pEntries[i];
    if (!entry.fProxy) return std::nullopt;
    if (entry.pwszProxy == nullptr || *entry.pwszProxy == L'\0') continue;
    const char* kind = entry.ProxyScheme == INTERNET_SCHEME_HTTP    ? "http"
                       : entry.ProxyScheme == INTERNET_SCHEME_HTTPS ? "https"
                       : entry.ProxyScheme == INTERNET_SCHEME_SOCKS ? "socks4"
                                                                    : nullptr;
    if (kind == nullptr) continue;
    return curl_proxy_address(narrow(entry.pwszProxy) + ":" + std::to_string(entry.ProxyPort), kind);
  }
  return std::unexpected(std::string(PROXY_SCRIPT_NO_PROXY_TEXT));
}

// One asynchronous look-up, shared with WinHTTP's callback. Freed by the waiting side once the
// callback has come; kept for good when a cancelled look-up never calls back.
struct ResolverCall {
  const AsyncResolverApi* api = nullptr;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::optional<Discovery> discovery;  // none: the way found no script
  ~ResolverCall() {
    if (done != nullptr) CloseHandle(done);
  }
};

void CALLBACK on_resolver_status(HINTERNET resolver, DWORD_PTR context, DWORD status, void* information, DWORD) {
  auto* call = reinterpret_cast<ResolverCall*>(context);
  if (call == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE) {
    WINHTTP_PROXY_RESULT result{};
    if (call->api->get_result(resolver, &result) == ERROR_SUCCESS) {
      call->discovery = answered(proxy_from_resolver(result));
      call->api->free_result(&result);
    } else {
      call->discovery = Discovery{.unusable = std::string(PROXY_SCRIPT_FAILED_TEXT)};
    }
  } else if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    const DWORD error = information != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwError : 0;
    if (error == ERROR_WINHTTP_AUTODETECTION_FAILED) {
      // No script found: discovery goes on to the next way.
    } else if (error == ERROR_WINHTTP_TIMEOUT) {
      call->discovery = Discovery{.unusable = std::string(PROXY_DISCOVERY_TIMED_OUT_TEXT)};
    } else if (error == ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT) {
      call->discovery = Discovery{.unusable = std::string(PROXY_SCRIPT_FAILED_TEXT)};
    } else {
      call->discovery = Discovery{.unusable = std::string(PROXY_SCRIPT_UNREACHABLE_TEXT)};
    }
  } else {
    return;
  }
  SetEvent(call->done);
}

enum class AsyncOutcome { Done, NoScript, Unavailable };

// One way asked of the asynchronous resolver, which real Windows cancels when its handle is closed:
// at the deadline the look-up is cancelled and given a second to say so.
AsyncOutcome ask_async(const AsyncResolverApi& api, HINTERNET session, const std::wstring& url,
                       WINHTTP_AUTOPROXY_OPTIONS& way, Clock::time_point deadline, Discovery& discovery) {
  HINTERNET resolver = nullptr;
  if (api.create(session, &resolver) != ERROR_SUCCESS || resolver == nullptr) return AsyncOutcome::Unavailable;
  auto call = std::make_unique<ResolverCall>();
  call->api = &api;
  if (call->done == nullptr) {
    WinHttpCloseHandle(resolver);
    return AsyncOutcome::Unavailable;
  }
  const DWORD started = api.get_for_url(resolver, url.c_str(), &way, reinterpret_cast<DWORD_PTR>(call.get()));
  if (started != ERROR_IO_PENDING) {
    WinHttpCloseHandle(resolver);
    discovery = Discovery{.unusable = std::string(PROXY_SCRIPT_UNREACHABLE_TEXT)};
    return AsyncOutcome::Done;
  }
  const long long left = std::max<long long>(milliseconds_left(deadline), 0);
  const bool came =
      WaitForSingleObject(call->done, static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFE))) == WAIT_OBJECT_0;
  WinHttpCloseHandle(resolver);
  if (!came) {
    if (WaitForSingleObject(call->done, 1000) != WAIT_OBJECT_0)
      (void)call.release();  // a callback may still come; its object must outlive it
    discovery = Discovery{.unusable = std::string(PROXY_DISCOVERY_TIMED_OUT_TEXT)};
    return AsyncOutcome::Done;
  }
  if (!call->discovery) return AsyncOutcome::NoScript;
  discovery = std::move(*call->discovery);
  return AsyncOutcome::Done;
}

// The script at `script_address` asked about `url` where the system has no asynchronous resolver
// that works: read by libcurl within the cap and the deadline, run in a child ended at the deadline.
Discovery run_script_from(const std::string& script_address, const HttpUrl& url, Clock::time_point deadline) {
  const auto script = fetch_proxy_script(script_address, deadline);
  if (!script) return Discovery{.unusable = unusable_text(script.error())};
  const auto answer = run_proxy_script(*script, url.address, deadline);
  if (!answer) return Discovery{.unusable = unusable_text(answer.error())};
  return answered(proxy_from_script_answer(*answer));
}

// Automatic discovery by each way in turn until one finds a script, within `deadline`: through the
// asynchronous resolver where the system has one, else by libcurl and a child of this program.
// A way that finds no script gives way to the next; the first script found decides.
Discovery discover(const HttpUrl& parsed, DiscoveryWays ways, Clock::time_point deadline) {
  const std::wstring wide_url = widen(parsed.address);
  if (const AsyncResolverApi& api = async_resolver_api(); api.create != nullptr) {
    WinHttpHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (session.handle != nullptr &&
        WinHttpSetStatusCallback(session.handle, on_resolver_status,
                                 WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE,
                                 0) != WINHTTP_INVALID_STATUS_CALLBACK) {
      bool unavailable = false;
      for (WINHTTP_AUTOPROXY_OPTIONS& way : ways.options()) {
        if (!set_timeouts(session.handle, deadline))
          return Discovery{.unusable = std::string(PROXY_DISCOVERY_TIMED_OUT_TEXT)};
        Discovery discovery;
        const AsyncOutcome outcome = ask_async(api, session.handle, wide_url, way, deadline, discovery);
        if (outcome == AsyncOutcome::Done) return discovery;
        if (outcome == AsyncOutcome::Unavailable) {
          unavailable = true;
          break;
        }
      }
      if (!unavailable) return {};
    }
  }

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
      // which WinHTTP reads otherwise or not at all (no scheme, a percent-encoded host).
      const std::string key =
          parsed->address + '\n' + (ways.auto_detect ? "detect" : "") + '\n' + narrow(ways.script_url);
      auto discovered = discoveries().get(key, deadline, [parsed = *parsed, ways, deadline] {
        return discover(parsed, ways, deadline);
      });
      if (!discovered) discovered = Discovery{.unusable = std::string(PROXY_DISCOVERY_TIMED_OUT_TEXT)};
      if (discovered->decision) return std::move(discovered->decision->proxy);
      if (discovered->unusable) {
        // A script that cannot be used: the proxy the settings name beside it, never direct.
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
