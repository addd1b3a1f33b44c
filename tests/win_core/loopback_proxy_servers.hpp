// Loopback servers for the Windows proxy tests: a configuration script server that answers in
// one of several ways (whole, silent, trickled, endless, redirected, missing), and a SOCKS 4/5
// proxy stand-in that answers the tunnelled request itself. Each serves on a thread of its own
// until destroyed and keeps what it was asked.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyre::test {

// How a script server answers each connection once it has read the request head.
enum class Serving {
  Whole,     // the body, then closes
  Silent,    // nothing, keeping the connection open
  Trickle,   // a head announcing the body, then one byte every 100 ms
  Endless,   // a head without a length, then a body without end
  EndlessChunks,  // a chunked head, then chunks without end
  Redirect,  // status 302 to the address given as the body
  NotFound,  // status 404
};

// A TCP socket listening on a free port of 127.0.0.1, for the servers below; Winsock is started
// for as long as it lives. close() ends an accept blocked on it.
class LoopbackListener {
 public:
  LoopbackListener() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (socket_ == INVALID_SOCKET || bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(socket_, 8) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    close();
    if (started_) WSACleanup();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The socket's value stays as it was: a serving thread may still be reading it.
  void close() {
    if (socket_ != INVALID_SOCKET && !closed_) closesocket(socket_);
    closed_ = true;
  }
  SOCKET socket() const { return socket_; }
  bool listening() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  bool started_ = false;
  bool closed_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// An HTTP request's head, read up to its blank line (or as much as came before the peer stopped).
std::string read_request_head(SOCKET connection) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int received = recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) break;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  return head;
}

// Serves one answer body over loopback HTTP to every connection, one connection at a time, until
// destroyed, and keeps the request heads it was sent.
class ScriptServer {
 public:
  explicit ScriptServer(std::string script, std::string content_type = "application/x-ns-proxy-autoconfig",
                        Serving serving = Serving::Whole)
      : script_(std::move(script)), content_type_(std::move(content_type)), serving_(serving) {
    if (listener_.listening()) thread_ = std::thread([this] { serve(); });
  }
  ~ScriptServer() {
    SetEvent(stop_);
    listener_.close();  // ends the blocked accept
    if (thread_.joinable()) thread_.join();
    CloseHandle(stop_);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/proxy.pac"; }
  bool listening() const { return listener_.listening(); }
  std::uint16_t port() const { return listener_.port(); }
  int connections() const { return connections_served_.load(); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    for (;;) {
      const SOCKET connection = accept(listener_.socket(), nullptr, nullptr);
      if (connection == INVALID_SOCKET) return;
      const std::string head = read_request_head(connection);
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      connections_served_.fetch_add(1);
      answer(connection);
      shutdown(connection, SD_SEND);
      closesocket(connection);
    }
  }

  bool stopping(DWORD wait_ms = 0) const { return WaitForSingleObject(stop_, wait_ms) == WAIT_OBJECT_0; }

  void answer(SOCKET connection) const {
    const std::string length = serving_ == Serving::Endless ? "" : "Content-Length: " + std::to_string(script_.size()) + "\r\n";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type_ + "\r\n" + length + "Connection: close\r\n\r\n";
    switch (serving_) {
      case Serving::Redirect: {
        const std::string moved = "HTTP/1.1 302 Found\r\nLocation: " + script_ + "\r\nContent-Length: 0\r\n\r\n";
        send(connection, moved.data(), static_cast<int>(moved.size()), 0);
        return;
      }
      case Serving::NotFound: {
        const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send(connection, not_found.data(), static_cast<int>(not_found.size()), 0);
        return;
      }
      case Serving::Whole: {
        // In pieces, each send's wait bounded, so the server stops even while the client has
        // stopped reading (a script past the cap).
        const std::string whole = head + script_;
        const DWORD send_wait_ms = 200;
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_wait_ms), sizeof send_wait_ms);
        for (std::size_t at = 0; at < whole.size() && !stopping();) {
          const int sent = send(connection, whole.data() + at, static_cast<int>(std::min<std::size_t>(whole.size() - at, 1 << 16)), 0);
          if (sent > 0) at += static_cast<std::size_t>(sent);
          else if (WSAGetLastError() != WSAETIMEDOUT) return;
        }
        return;
      }
      case Serving::Silent:
        stopping(INFINITE);
        return;
      case Serving::Trickle:
        send(connection, head.data(), static_cast<int>(head.size()), 0);
        for (std::size_t at = 0; at < script_.size() && !stopping(100); ++at)
          if (send(connection, script_.data() + at, 1, 0) != 1) return;
        return;
      case Serving::Endless:
      case Serving::EndlessChunks: {
        const bool chunked = serving_ == Serving::EndlessChunks;
        const std::string endless_head =
            chunked ? "HTTP/1.1 200 OK\r\nContent-Type: " + content_type_ + "\r\nTransfer-Encoding: chunked\r\n\r\n" : head;
        send(connection, endless_head.data(), static_cast<int>(endless_head.size()), 0);
        // A bounded wait on each send, so the server stops even while the client has stopped reading.
        const DWORD send_wait_ms = 200;
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_wait_ms), sizeof send_wait_ms);
        const std::string line = "//" + std::string(64 * 1024, 'x') + "\n";
        char chunk_size[16];
        std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", line.size());
        const std::string comment = chunked ? chunk_size + line + "\r\n" : line;
        while (!stopping()) {
          if (send(connection, comment.data(), static_cast<int>(comment.size()), 0) == SOCKET_ERROR &&
              WSAGetLastError() != WSAETIMEDOUT)
            return;
        }
        return;
      }
    }
  }

  std::string script_;
  std::string content_type_;
  Serving serving_;
  HANDLE stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  mutable std::atomic<int> connections_served_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  LoopbackListener listener_;
  std::thread thread_;
};

// A SOCKS proxy stand-in on loopback: takes a SOCKS 4 or 5 request for any target, grants it and
// answers the HTTP request that follows itself, as the far end of the tunnel; a connection that
// opens otherwise (a TLS hello, for an HTTPS proxy) is noted and closed. Keeps what each
// connection asked for: "socks4 1.2.3.4:80", "socks5 host:80", or "other".
class SocksServer {
 public:
  explicit SocksServer(std::string body) : body_(std::move(body)) {
    if (listener_.listening()) thread_ = std::thread([this] { serve(); });
  }
  ~SocksServer() {
    listener_.close();  // ends the blocked accept
    if (thread_.joinable()) thread_.join();
  }
  SocksServer(const SocksServer&) = delete;
  SocksServer& operator=(const SocksServer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  bool listening() const { return listener_.listening(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static bool receive(SOCKET connection, void* data, int size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      const int received = recv(connection, at, size, 0);
      if (received <= 0) return false;
      at += received;
      size -= received;
    }
    return true;
  }
  static std::string receive_until_nul(SOCKET connection) {
    std::string text;
    char c = 0;
    while (text.size() < 256 && receive(connection, &c, 1) && c != '\0') text.push_back(c);
    return text;
  }
  static std::string port_of(const unsigned char (&bytes)[2]) { return std::to_string(bytes[0] * 256 + bytes[1]); }

  // What the connection asked for, its grant sent; empty when it was no SOCKS request.
  static std::string grant(SOCKET connection) {
    unsigned char version = 0;
    if (!receive(connection, &version, 1)) return {};
    if (version == 4) {
      unsigned char request[7];  // command, port, IPv4 address
      if (!receive(connection, request, sizeof request)) return {};
      (void)receive_until_nul(connection);  // the user id
      const unsigned char port[2] = {request[1], request[2]};
      const std::string target = std::to_string(request[3]) + "." + std::to_string(request[4]) + "." +
                                 std::to_string(request[5]) + "." + std::to_string(request[6]) + ":" + port_of(port);
      const unsigned char granted[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
      send(connection, reinterpret_cast<const char*>(granted), sizeof granted, 0);
      return "socks4 " + target;
    }
    if (version == 5) {
      unsigned char method_count = 0;
      unsigned char methods[255];
      if (!receive(connection, &method_count, 1) || !receive(connection, methods, method_count)) return {};
      const unsigned char no_authentication[2] = {5, 0};
      send(connection, reinterpret_cast<const char*>(no_authentication), 2, 0);
      unsigned char request[4];  // version, command, reserved, address type
      if (!receive(connection, request, sizeof request)) return {};
      std::string host;
      if (request[3] == 1) {
        unsigned char ip[4];
        if (!receive(connection, ip, 4)) return {};
        host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
               std::to_string(ip[3]);
      } else if (request[3] == 3) {
        unsigned char length = 0;
        if (!receive(connection, &length, 1)) return {};
        host.resize(length);
        if (!receive(connection, host.data(), length)) return {};
      } else {
        return {};
      }
      unsigned char port[2];
      if (!receive(connection, port, 2)) return {};
      const unsigned char granted[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
      send(connection, reinterpret_cast<const char*>(granted), sizeof granted, 0);
      return "socks5 " + host + ":" + port_of(port);
    }
    return "other";
  }

  void serve() {
    for (;;) {
      const SOCKET connection = accept(listener_.socket(), nullptr, nullptr);
      if (connection == INVALID_SOCKET) return;
      const DWORD wait_ms = 10000;
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms), sizeof wait_ms);
      const std::string request = grant(connection);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (request.starts_with("socks")) {
        (void)read_request_head(connection);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        send(connection, answer.data(), static_cast<int>(answer.size()), 0);
      }
      shutdown(connection, SD_SEND);
      closesocket(connection);
    }
  }

  std::string body_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  LoopbackListener listener_;
  std::thread thread_;
};

}  // namespace vyre::test
