#ifdef _WIN32

#include "app/platform/proxy_script_relay_win32.hpp"

#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "app/platform/winhttp_handle_win32.hpp"

namespace vyre::win32 {
namespace {

// How long the relay waits for WinHTTP's request head; it asks at once.
constexpr DWORD REQUEST_WAIT_MS = 5000;

}  // namespace

std::optional<std::string> fetch_proxy_script(const std::wstring& address,
                                              std::chrono::steady_clock::time_point deadline) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  const auto left_ms = [deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  if (left_ms() <= 0) return std::nullopt;
  WinHttpHandle session(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.handle == nullptr) return std::nullopt;
  const int limit = static_cast<int>(std::clamp<long long>(left_ms(), 1, 0x7FFFFFFF));  // 0 would mean none
  if (!WinHttpSetTimeouts(session.handle, limit, limit, limit, limit)) return std::nullopt;
  WinHttpHandle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
  if (connection.handle == nullptr) return std::nullopt;
  WinHttpHandle request(WinHttpOpenRequest(connection.handle, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (request.handle == nullptr ||
      !WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.handle, nullptr))
    return std::nullopt;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status != 200)
    return std::nullopt;
  std::string script;
  char buffer[16 * 1024];
  for (;;) {
    if (left_ms() <= 0) return std::nullopt;  // a trickle is cut at the deadline, read by read
    DWORD read = 0;
    if (!WinHttpReadData(request.handle, buffer, sizeof buffer, &read)) return std::nullopt;
    if (read == 0) return script;
    if (script.size() + read > MAX_PROXY_SCRIPT_BYTES) return std::nullopt;
    script.append(buffer, read);
  }
}

ProxyScriptRelay::ProxyScriptRelay(std::string script) : script_(std::move(script)) {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!started_) return;
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) return;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof bound;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&bound), length) != 0 || listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return;
  thread_ = std::thread([this] { serve(); });
  address_ = L"http://127.0.0.1:" + std::to_wstring(ntohs(bound.sin_port)) + L"/proxy.pac";
}

ProxyScriptRelay::~ProxyScriptRelay() {
  if (listener_ != INVALID_SOCKET) closesocket(listener_);  // ends an accept still waiting
  if (thread_.joinable()) thread_.join();
  if (started_) WSACleanup();
}

void ProxyScriptRelay::serve() {
  const SOCKET connection = accept(listener_, nullptr, nullptr);
  if (connection == INVALID_SOCKET) return;
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&REQUEST_WAIT_MS),
             sizeof REQUEST_WAIT_MS);
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&REQUEST_WAIT_MS),
             sizeof REQUEST_WAIT_MS);
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
    const int received = recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) break;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
                             std::to_string(script_.size()) + "\r\nConnection: close\r\n\r\n" + script_;
  for (std::size_t sent = 0; sent < answer.size();) {
    const int now = send(connection, answer.data() + sent, static_cast<int>(std::min<std::size_t>(answer.size() - sent, 1 << 16)), 0);
    if (now <= 0) break;
    sent += static_cast<std::size_t>(now);
  }
  shutdown(connection, SD_SEND);
  closesocket(connection);
}

}  // namespace vyre::win32

#endif  // _WIN32
