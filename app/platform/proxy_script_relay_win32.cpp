/*
 * Serves one proxy configuration script over HTTP on the loopback interface, to the first
 * connection only. The constructor starts Winsock, binds a listening socket to a port the system
 * picks, starts `serve` on its own thread and only then fills the address; a failure at any step
 * leaves the address empty. `serve` accepts a single connection, reads the request head, answers
 * with the script whatever was asked, and closes. The destructor closes the listener so that a
 * still-waiting accept fails and the thread can be joined.
 */
#ifdef _WIN32

#include "app/platform/proxy_script_relay_win32.hpp"

#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>


namespace vyre::win32 {
namespace {

// How long the relay waits for WinHTTP's request head; it asks at once.
constexpr DWORD REQUEST_WAIT_MS = 5000;

}  // namespace

ProxyScriptRelay::ProxyScriptRelay(std::string script) : script_(std::move(script)) {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!started_) return;
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) return;
  // The port stays zero, so bind takes a free one; getsockname then writes the chosen port back
  // into `bound`.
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
  // Only one accept is made, so a second request gets no answer; it returns early when the
  // destructor closes the listener.
  const SOCKET connection = accept(listener_, nullptr, nullptr);
  if (connection == INVALID_SOCKET) return;
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&REQUEST_WAIT_MS),
             sizeof REQUEST_WAIT_MS);
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&REQUEST_WAIT_MS),
             sizeof REQUEST_WAIT_MS);
  std::string head;
  char buffer[1024];
  // The head's content is never examined: reading stops at its blank line, at 64 KiB, or on a
  // closed connection, an error or the timeout, and the same answer follows.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
    const int received = recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) break;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
                             std::to_string(script_.size()) + "\r\nConnection: close\r\n\r\n" + script_;
  // Sends at most 64 KiB per call, stopping on any error or timeout.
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
