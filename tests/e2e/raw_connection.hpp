// RawConnection: one TCP connection to a host on 127.0.0.1 that a test writes and reads byte by
// byte, for what an HTTP client would hide (requests cut anywhere, pipelined, refused ones'
// bodies, whether the host closed). Thread-safety: one thread uses a connection at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vyre::e2e {

// A raw connection to a host on 127.0.0.1, closed with this; -1 when it could not connect.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawConnection& operator=(RawConnection&&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Open, and nothing came from the host: a read that does not wait finds nothing to read yet.
  bool open_and_silent() const {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // All the host sends until it closes the connection, read with a generous bound on each wait;
  // nothing more is read once it stays silent that long.
  std::string read_to_end() const {
    std::string bytes;
    char buf[65536];
    for (;;) {
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 120'000) <= 0) return bytes;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return bytes;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  // All the host sends until it closes the connection, or nothing when it stays silent and open
  // for the same bound.
  std::optional<std::string> read_until_closed() const {
    std::string bytes;
    char buf[65536];
    for (;;) {
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 120'000) <= 0) return std::nullopt;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return bytes;
      if (n < 0) return std::nullopt;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Whether the host closed the connection having sent nothing, within the same bound.
  bool closed_by_host() const {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 120'000) <= 0) return false;
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
};

}  // namespace vyre::e2e
