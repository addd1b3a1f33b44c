// SilentServer: a loopback server that takes connections and never answers, counting them; the
// test host's update checks against it hold their server threads until their deadline.
// Thread-safety: wait_for() from any thread; it accepts on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace vyre::e2e {

class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 256) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        const int taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken < 0) return;  // the listener was shut down
        std::lock_guard lock(mutex_);
        held_.push_back(taken);
        taken_.notify_all();
      }
    });
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    ::close(fd_);
    for (const int taken : held_) ::close(taken);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  // Whether `count` connections have come, waited for with a generous bound.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return taken_.wait_for(lock, std::chrono::seconds(300), [&] { return held_.size() >= count; });
  }

 private:
  int fd_;
  int port_ = 0;
  std::thread accepting_;
  std::mutex mutex_;
  std::condition_variable taken_;
  std::vector<int> held_;
};

}  // namespace vyre::e2e
