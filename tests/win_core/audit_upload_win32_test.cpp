// The Windows audit upload (libcurl, as on Linux) against loopback servers of the test's own
// (Winsock): the bare address's request byte for byte, and uploads to a silent server ending at
// their deadline and giving their slots back.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/audit_upload.hpp"
#include "win_core/proxy_settings_registry.hpp"

namespace vyre {
namespace {

using namespace std::chrono_literals;

// One accepted connection, as the server's handler sees it.
class ServerConnection {
 public:
  ServerConnection(SOCKET socket, const std::atomic<bool>& stopping, std::mutex& mutex, std::condition_variable& stop)
      : socket_(socket), stopping_(stopping), mutex_(mutex), stop_(stop) {}
  bool send_text(const std::string& text) {
    return send(socket_, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
  }
  // Pauses a drip; false once the server is stopping.
  bool pause(std::chrono::milliseconds interval) {
    std::unique_lock hold(mutex_);
    return !stop_.wait_for(hold, interval, [this] { return stopping_.load(); });
  }
  void hold_until_stopped() {
    std::unique_lock hold(mutex_);
    stop_.wait(hold, [this] { return stopping_.load(); });
  }

 private:
  SOCKET socket_;
  const std::atomic<bool>& stopping_;
  std::mutex& mutex_;
  std::condition_variable& stop_;
};

// Serves each connection on a thread of its own with `handler(request head and body, connection)`.
class LoopbackServer {
 public:
  using Handler = std::function<void(const std::string&, ServerConnection&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~LoopbackServer() {
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
      // A connection the client pooled or still reads from would hold its thread for ever.
      for (const SOCKET client : clients_) shutdown(client, SD_BOTH);
    }
    stop_.notify_all();
    closesocket(listener_);
    acceptor_.join();
    for (std::thread& thread : connections_) thread.join();
    for (const SOCKET client : clients_) closesocket(client);
    WSACleanup();
  }
  unsigned short port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard hold(mutex_);
    return requests_;
  }
  // Waits until `count` requests have come in.
  void wait_for_requests(std::size_t count) {
    std::unique_lock hold(mutex_);
    arrived_.wait(hold, [&] { return requests_.size() >= count; });
  }

 private:
  void accept_all() {
    for (;;) {
      const SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::lock_guard hold(mutex_);
      if (stopping_) {
        closesocket(client);
        return;
      }
      clients_.push_back(client);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(SOCKET client) {
    std::string request;
    char buffer[4096];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || request.size() < need) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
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
    arrived_.notify_all();
    ServerConnection connection(client, stopping_, mutex_, stop_);
    handler_(request, connection);
    shutdown(client, SD_SEND);
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable stop_;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> requests_;
  std::vector<SOCKET> clients_;
  std::list<std::thread> connections_;
  std::thread acceptor_;
};

std::string answer(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

LoopbackServer answering(std::function<std::string(const std::string&)> reply) {
  return LoopbackServer([reply](const std::string& request, ServerConnection& connection) {
    connection.send_text(reply(request));
  });
}

// Uploads to a silent server end at their deadline and give their slots back, so a later record
// reaches a server that answers; for the bare address and for a URL alike.
TEST(AuditUploadWin32, UploadsToASilentServerGiveTheirSlotsBack) {
  // Direct, so no proxy look-up (Wine's unset settings ask for detection) holds a URL's upload
  // past its one-second deadline on a busy machine, the working server then never reached.
  test::ScopedProxySettings settings;
  ASSERT_TRUE(settings.set(test::user_settings(test::GO_DIRECT), test::machine_settings(test::GO_DIRECT)));
  for (const std::string scheme : {"", "http://"}) {
    LoopbackServer silent([](const std::string&, ServerConnection& c) { c.hold_until_stopped(); });
    LoopbackServer working = answering([](const std::string&) { return answer("200 OK", "ok"); });
    AuditUploadOptions options;
    options.total_timeout = 1s;
    options.max_in_flight = 2;
    AuditUploader uploader(options);
    const std::string dead_end = scheme + "127.0.0.1:" + std::to_string(silent.port()) + "/in";
    EXPECT_TRUE(uploader.submit(dead_end, {1, "unlock", "a"}));
    EXPECT_TRUE(uploader.submit(dead_end, {2, "unlock", "b"}));
    EXPECT_FALSE(uploader.submit(dead_end, {3, "unlock", "c"}));
    EXPECT_TRUE(uploader.wait_idle(5min));
    EXPECT_TRUE(uploader.submit(scheme + "127.0.0.1:" + std::to_string(working.port()) + "/in", {4, "lock", "d"}));
    working.wait_for_requests(1);
    EXPECT_TRUE(working.requests()[0].starts_with("POST /in HTTP/1.1\r\n")) << working.requests()[0];

    // Closing the application does not wait out an upload's deadline.
    options.total_timeout = 5min;
    auto closing = std::make_unique<AuditUploader>(options);
    EXPECT_TRUE(closing->submit(dead_end, {5, "lock", "e"}));
    closing.reset();
  }
}

// The bare address's request goes out byte for byte as typed: a path past ASCII is not
// percent-encoded, the Host line carries the host alone, and the header lines stand in order.
TEST(AuditUploadWin32, PostsTheBareAddressByteForByte) {
  LoopbackServer server = answering([](const std::string&) { return answer("200 OK", "ok"); });
  const AuditEntry entry{1700000000, "unlock", "\xE4\xBF\x9D\xE9\x99\xA9\xE5\xBA\x93"};
  std::string body;
  write_audit_record_json(entry, body);
  post_audit_record("127.0.0.1:" + std::to_string(server.port()) + "/\xE5\xAE\xA1\xE8\xAE\xA1/in?x=%41", entry, {});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "POST /\xE5\xAE\xA1\xE8\xAE\xA1/in?x=%41 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace
}  // namespace vyre
