// The socket calls the test host's connection dispatcher makes beyond the HTTP library's own,
// alike on POSIX systems and on Winsock: waiting on many sockets at once, reads that never
// block, the bounds on a served connection's reads and writes, ending one side of a connection,
// and a loopback socket that ends such a wait from another thread. Not part of the shipped application.
// Thread-safety: the free functions act on sockets the caller owns; WakeSocket::wake may be
// called from any thread while one thread waits on it.
#pragma once

#include <httplib.h>  // socket_t, and Winsock's headers on Windows
#ifndef _WIN32
#include <poll.h>
#endif

#include <chrono>
#include <cstddef>
#include <optional>

namespace vyre::host {

// poll() on POSIX systems, WSAPoll() on Windows: the count of entries with events, 0 when the
// time ran out, negative on failure.
int wait_on_sockets(pollfd* entries, std::size_t count, std::chrono::milliseconds timeout);

// Reads and accepts on `sock` return at once when nothing is there (true), or wait (false).
bool set_non_blocking(socket_t sock, bool non_blocking);

// The next connection waiting on a non-blocking listening socket, or INVALID_SOCKET when none
// is there or it failed (ran_out_of_descriptors() then says whether for want of descriptors).
socket_t accept_connection(socket_t listener);
bool ran_out_of_descriptors();

// recv(): the count of bytes read, 0 once the peer has closed its side, negative on failure or,
// on a non-blocking socket, when nothing is there (last_call_would_block() then says so).
std::ptrdiff_t receive_bytes(socket_t sock, char* buffer, std::size_t size);
bool last_call_would_block();

// Sends the peer the end of this side's bytes (a FIN after what is queued), leaving reads open.
void end_sending(socket_t sock);

// How long one blocking read or write on `sock` may wait before it fails.
void set_read_write_timeouts(socket_t sock, std::chrono::microseconds read, std::chrono::microseconds write);

// How many descriptors this process may hold, raised to the system's hard limit where it is
// above the current one; no bound (SIZE_MAX) where the system sets none per process (Windows).
std::size_t raise_descriptor_limit();

// A datagram socket on 127.0.0.1 sent to itself: readable once wake() has been called, until
// drain(). Waiting on it beside other sockets lets another thread cut the wait short.
class WakeSocket {
 public:
  static std::optional<WakeSocket> open();
  ~WakeSocket();
  WakeSocket(WakeSocket&& other) noexcept : sock_(other.sock_) { other.sock_ = INVALID_SOCKET; }
  WakeSocket& operator=(WakeSocket&&) = delete;
  WakeSocket(const WakeSocket&) = delete;
  WakeSocket& operator=(const WakeSocket&) = delete;

  socket_t socket() const { return sock_; }
  void wake() const;
  void drain() const;

 private:
  explicit WakeSocket(socket_t sock) : sock_(sock) {}
  socket_t sock_;
};

}  // namespace vyre::host
