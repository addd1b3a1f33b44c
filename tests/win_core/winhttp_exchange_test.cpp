// The WinHTTP exchange behind the Windows audit upload and update check, against a loopback
// server of the test's own (Winsock): answers and their cap, redirects only as asked, the
// request line and Host line as given. (Wine's WinHTTP does not end a wait for a silent server
// at the receive timeouts, so the deadline is not tested here.)
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/winhttp_transfer_win32.hpp"

namespace vyre {
namespace {

// Answers each connection with `reply(request head and body)`.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    closesocket(listener_);
    // A connection the client pooled instead of closing would hold the server for ever.
    closesocket(client_.exchange(INVALID_SOCKET));
    thread_.join();
    WSACleanup();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() {
    std::lock_guard hold(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      client_ = client;
      std::string request;
      char buffer[4096];
      std::size_t need = std::string::npos;
      while (need == std::string::npos || request.size() < need) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          std::size_t length = 0;
          if (const std::size_t at = request.find("Content-Length: "); at != std::string::npos)
            length = std::stoul(request.substr(at + 16));
          need = end + 4 + length;
        }
      }
      {
        std::lock_guard hold(mutex_);
        requests_.push_back(request);
      }
      const std::string answer = reply_(request);
      send(client, answer.data(), static_cast<int>(answer.size()), 0);
      if (client_.exchange(INVALID_SOCKET) == client) closesocket(client);
    }
  }

  std::function<std::string(const std::string&)> reply_;
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<SOCKET> client_{INVALID_SOCKET};
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string answer(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

TEST(WinHttpExchange, AnswersRedirectsAndTheSizeCap) {
  LoopbackServer server([](const std::string& request) {
    if (request.starts_with("GET /moved ")) return answer("302 Found", "", "Location: /manifest\r\n");
    if (request.starts_with("GET /big ")) return answer("200 OK", std::string(5000, 'x'));
    return answer("200 OK", "{\"version\":\"2.0.0\"}");
  });
  win32::HttpExchange exchange;
  exchange.max_reply_bytes = 1000;
  exchange.url = server.url("/manifest");
  auto plain = win32::http_exchange(exchange);
  ASSERT_TRUE(plain) << plain.error().detail;
  EXPECT_EQ(plain->status, 200u);
  EXPECT_EQ(plain->body, "{\"version\":\"2.0.0\"}");

  // Without leave to follow, the redirect is the answer; with it, its target is.
  exchange.url = server.url("/moved");
  auto held = win32::http_exchange(exchange);
  ASSERT_TRUE(held) << held.error().detail;
  EXPECT_EQ(held->status, 302u);
  exchange.max_redirects = 5;
  auto followed = win32::http_exchange(exchange);
  ASSERT_TRUE(followed) << followed.error().detail;
  EXPECT_EQ(followed->status, 200u);
  EXPECT_EQ(followed->body, "{\"version\":\"2.0.0\"}");

  exchange.url = server.url("/big");
  auto big = win32::http_exchange(exchange);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().too_large);

  // Plain HTTP is refused before anything is sent when only HTTPS may be used.
  const std::size_t asked = server.requests().size();
  exchange.url = server.url("/manifest");
  exchange.https_only = true;
  EXPECT_FALSE(win32::http_exchange(exchange));
  EXPECT_EQ(server.requests().size(), asked);
}

TEST(WinHttpExchange, PostsTheTargetAndHostAsGiven) {
  LoopbackServer server([](const std::string&) { return answer("200 OK", "ok"); });
  win32::HttpExchange exchange;
  exchange.method = "POST";
  exchange.url = server.url("/");
  exchange.request_target = "/audit/in?x=1%20y";
  exchange.headers = {"Host: 127.0.0.1", "Content-Type: application/json"};
  exchange.body = "{\"action\":\"unlock\"}";
  exchange.max_reply_bytes = 128;
  ASSERT_TRUE(win32::http_exchange(exchange));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /audit/in?x=1%20y HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("User-Agent"), std::string::npos) << requests[0];
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"action\":\"unlock\"}")) << requests[0];
}

}  // namespace
}  // namespace vyre
