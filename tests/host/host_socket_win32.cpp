/*
 * Winsock versions of the same socket calls, mapped one to one onto WSAPoll, ioctlsocket, accept,
 * recv, shutdown and setsockopt. Errors come from WSAGetLastError, so each failure helper must
 * follow its call directly. The system sets no per-process descriptor limit, so the limit reported
 * is SIZE_MAX.
 */
#ifdef _WIN32
#include <algorithm>
#include <limits>

#include "host_socket.hpp"

namespace vyre::host {

int wait_on_sockets(pollfd* entries, std::size_t count, std::chrono::milliseconds timeout) {
  // WSAPoll takes an INT of milliseconds, so longer waits are clamped to its maximum.
  const INT wait = static_cast<INT>(std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<INT>::max()));
  return WSAPoll(entries, static_cast<ULONG>(count), wait);
}

bool set_non_blocking(socket_t sock, bool non_blocking) {
  u_long mode = non_blocking ? 1 : 0;
  return ioctlsocket(sock, FIONBIO, &mode) == 0;
}

socket_t accept_connection(socket_t listener) { return ::accept(listener, nullptr, nullptr); }

bool ran_out_of_descriptors() {
  const int error = WSAGetLastError();
  return error == WSAEMFILE || error == WSAENOBUFS;
}

std::ptrdiff_t receive_bytes(socket_t sock, char* buffer, std::size_t size) {
  // recv takes an int length, so a larger buffer is filled at most INT_MAX bytes at a time.
  const int wanted = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
  return ::recv(sock, buffer, wanted, 0);
}

bool last_call_would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

void end_sending(socket_t sock) { ::shutdown(sock, SD_SEND); }

void set_read_write_timeouts(socket_t sock, std::chrono::microseconds read, std::chrono::microseconds write) {
  // Winsock takes these bounds as a DWORD of whole milliseconds, so the microseconds are divided
  // down and the remainder dropped: 2'500'900 µs becomes 2500 ms.
  const DWORD read_ms = static_cast<DWORD>(read.count() / 1000), write_ms = static_cast<DWORD>(write.count() / 1000);
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&read_ms), sizeof read_ms);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&write_ms), sizeof write_ms);
}

std::size_t raise_descriptor_limit() { return std::numeric_limits<std::size_t>::max(); }

std::optional<WakeSocket> WakeSocket::open() {
  const SOCKET sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (sock == INVALID_SOCKET) return std::nullopt;
  WakeSocket wake(sock);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Unlike the POSIX socket, this one is made non-blocking only after connecting, and a failure
  // there also gives nothing; drain's loop relies on recv failing once the queue is empty.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !set_non_blocking(sock, true))
    return std::nullopt;
  return wake;
}

WakeSocket::~WakeSocket() {
  if (sock_ != INVALID_SOCKET) ::closesocket(sock_);
}

// A wake that finds the socket's queue full is not lost: the socket is readable already.
void WakeSocket::wake() const {
  const char byte = 0;
  ::send(sock_, &byte, 1, 0);
}

void WakeSocket::drain() const {
  char bytes[64];
  while (::recv(sock_, bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace vyre::host
#endif
