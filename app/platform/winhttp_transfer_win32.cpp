#ifdef _WIN32

#include "app/platform/winhttp_transfer_win32.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "app/platform/win32_text.hpp"

namespace vyre::win32 {
namespace {

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  explicit operator bool() const { return handle != nullptr; }
};

// The common WinHTTP failures in the words libcurl uses for them on Linux (the system has no
// message texts for WinHTTP's codes); any other as the system's error text.
std::unexpected<HttpFailure> system_failure() {
  const DWORD code = GetLastError();
  const char* text = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: text = "Timeout was reached"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "Couldn't resolve host name"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: text = "Couldn't connect to server"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: text = "Connection reset"; break;
    case ERROR_WINHTTP_SECURE_FAILURE: text = "SSL peer certificate or SSH remote key was not OK"; break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "Weird server reply"; break;
    case ERROR_WINHTTP_REDIRECT_FAILED: text = "Number of redirects hit maximum amount"; break;
    default: break;
  }
  if (text != nullptr) return std::unexpected(HttpFailure{.detail = std::string(text) + " (" + std::to_string(code) + ")"});
  return std::unexpected(HttpFailure{.detail = os_error_text(code)});
}

using Clock = std::chrono::steady_clock;

// What is left of the exchange's time, as a WinHTTP timeout (at least 1 ms; 0 would mean none).
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

}  // namespace

std::expected<HttpAnswer, HttpFailure> http_exchange(const HttpExchange& exchange) {
  const Clock::time_point deadline = Clock::now() + exchange.total_timeout;
  auto stopped = [&] { return exchange.stop != nullptr && exchange.stop->load(std::memory_order_relaxed); };
  auto expired = [&] { return Clock::now() >= deadline; };

  std::wstring url = widen(exchange.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    return std::unexpected(HttpFailure{.detail = "URL rejected: Malformed input to a URL function"});
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (exchange.https_only && !https)
    return std::unexpected(HttpFailure{.detail = "Protocol \"http\" not supported or disabled"});
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = exchange.request_target ? widen(*exchange.request_target)
                                                : std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                                      std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  const std::wstring agent = exchange.user_agent ? widen(*exchange.user_agent) : std::wstring();
  InternetHandle session(WinHttpOpen(exchange.user_agent ? agent.c_str() : nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return system_failure();
  const int connect_ms = static_cast<int>(std::min<long long>(exchange.connect_timeout.count(), remaining_ms(deadline)));
  if (!WinHttpSetTimeouts(session.handle, connect_ms, connect_ms, remaining_ms(deadline), remaining_ms(deadline)))
    return system_failure();
  if (exchange.max_redirects > 0) {
    set_dword(session.handle, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP);
    set_dword(session.handle, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, static_cast<DWORD>(exchange.max_redirects));
  } else {
    set_dword(session.handle, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  }

  InternetHandle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
  if (!connection) return system_failure();
  const std::wstring method = widen(exchange.method);
  const DWORD flags = (https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  InternetHandle request(WinHttpOpenRequest(connection.handle, method.c_str(), target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) return system_failure();
  if (exchange.max_redirects == 0) set_dword(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
  for (const std::string& line : exchange.headers) {
    const std::wstring wide = widen(line);
    if (!WinHttpAddRequestHeaders(request.handle, wide.c_str(), static_cast<DWORD>(wide.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return system_failure();
  }
  if (stopped()) return std::unexpected(HttpFailure{.detail = "stopped"});
  void* body = exchange.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(exchange.body.data());
  const auto body_size = static_cast<DWORD>(exchange.body.size());
  if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0))
    return system_failure();
  if (expired()) return std::unexpected(HttpFailure{.detail = "Timeout was reached"});
  set_dword(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(remaining_ms(deadline)));
  if (!WinHttpReceiveResponse(request.handle, nullptr)) return system_failure();

  HttpAnswer answer;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
    return system_failure();
  answer.status = status;
  char buffer[16384];
  for (;;) {
    if (stopped()) return std::unexpected(HttpFailure{.detail = "stopped"});
    if (expired()) return std::unexpected(HttpFailure{.detail = "Timeout was reached"});
    set_dword(request.handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(remaining_ms(deadline)));
    DWORD got = 0;
    if (!WinHttpReadData(request.handle, buffer, sizeof buffer, &got)) return system_failure();
    if (got == 0) break;
    if (answer.body.size() + got > exchange.max_reply_bytes)
      return std::unexpected(HttpFailure{.too_large = true, .detail = "Maximum file size exceeded"});
    answer.body.append(buffer, got);
  }
  return answer;
}

}  // namespace vyre::win32

#endif  // _WIN32
