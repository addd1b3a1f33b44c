// LoopbackAcceptor: a socket listening on 127.0.0.1 at a port the system picks, and a thread that
// hands every connection it accepts to `taken` until stop(). The test servers are built on it.
// Thread-safety: `taken` runs on the acceptor's thread; stop() from the owner only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <utility>

namespace vyre::e2e {

class LoopbackAcceptor {
 public:
  LoopbackAcceptor(int backlog, std::function<void(int)> taken)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this, taken = std::move(taken)] {
      for (;;) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;  // the listener was shut down
        taken(connection);
      }
    });
  }
  ~LoopbackAcceptor() {
    stop();
    ::close(fd_);
  }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  int port() const { return port_; }

  // Accepts no more; once it returns, `taken` runs no more.
  void stop() {
    ::shutdown(fd_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
  }

 private:
  int fd_;
  int port_ = 0;
  std::thread accepting_;
};

}  // namespace vyre::e2e
