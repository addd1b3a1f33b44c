/*
 * POSIX versions of the socket calls declared beside WakeSocket: thin wrappers over poll, fcntl,
 * accept4, recv, shutdown, setsockopt and getrlimit/setrlimit that absorb EINTR where a retry or a
 * timeout reading fits. The failure helpers read errno, so each must be called straight after the
 * call it explains, before anything else can overwrite errno.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "host_socket.hpp"

namespace vyre::host {
namespace {

// Splits a span into whole seconds and the remaining microseconds, the form SO_RCVTIMEO and
// SO_SNDTIMEO take: 2'500'000 µs gives {2, 500000}.
timeval as_timeval(std::chrono::microseconds span) {
  return {.tv_sec = static_cast<time_t>(span.count() / 1'000'000),
          .tv_usec = static_cast<suseconds_t>(span.count() % 1'000'000)};
}

}  // namespace

int wait_on_sockets(pollfd* entries, std::size_t count, std::chrono::milliseconds timeout) {
  // poll takes an int of milliseconds, so longer waits are clamped to INT_MAX; a negative timeout
  // passes through, and poll then waits with no limit.
  const int wait = static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<int>::max()));
  const int ready = ::poll(entries, static_cast<nfds_t>(count), wait);
  // A signal that cuts the wait short reports 0, as if the time ran out, so callers just loop
  // again.
  return ready < 0 && errno == EINTR ? 0 : ready;
}

bool set_non_blocking(socket_t sock, bool non_blocking) {
  const int flags = ::fcntl(sock, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(sock, F_SETFL, non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

socket_t accept_connection(socket_t listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

bool ran_out_of_descriptors() { return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM; }

std::ptrdiff_t receive_bytes(socket_t sock, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(sock, buffer, size, 0);
    // Retried when a signal interrupts it; any other failure, a would-block included, leaves errno
    // for last_call_would_block.
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool last_call_would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

void end_sending(socket_t sock) { ::shutdown(sock, SHUT_WR); }

void set_read_write_timeouts(socket_t sock, std::chrono::microseconds read, std::chrono::microseconds write) {
  const timeval read_bound = as_timeval(read), write_bound = as_timeval(write);
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &read_bound, sizeof read_bound);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &write_bound, sizeof write_bound);
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  // Falls back to 1024 when the current limit cannot be read.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::optional<WakeSocket> WakeSocket::open() {
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return std::nullopt;
  WakeSocket wake(sock);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address has port 0, so bind takes a free loopback port, getsockname reads it back,
  // and connect aims the socket at itself; on any failure `wake` closes the socket as it goes out
  // of scope.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  return wake;
}

WakeSocket::~WakeSocket() {
  if (sock_ != INVALID_SOCKET) ::close(sock_);
}

// A wake that finds the socket's queue full is not lost: the socket is readable already.
void WakeSocket::wake() const {
  const char byte = 0;
  [[maybe_unused]] const ssize_t sent = ::send(sock_, &byte, 1, 0);
}

void WakeSocket::drain() const {
  char bytes[64];
  while (::recv(sock_, bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace vyre::host
#endif
