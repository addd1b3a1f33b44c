// The bare audit address's upload on Windows: one request written byte for byte on a TCP
// connection of our own (Winsock). WinHTTP percent-encodes a path's bytes past ASCII and orders
// the header lines itself, so it cannot send the request as typed. The host's addresses are tried
// in the order the system's resolver gives them; one deadline holds for the whole exchange, the
// name lookup included.
// Thread-safety: each call has its own socket; safe from any thread.
#pragma once
#ifdef _WIN32

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace vyre::win32 {

struct PlainRequest {
  std::string host;   // a host name or an IPv4 address
  std::uint16_t port = 80;
  std::string bytes;  // the whole request, sent as it is
  std::chrono::milliseconds connect_timeout{5000};  // each address tried
  std::chrono::milliseconds total_timeout{10000};
  std::size_t max_reply_bytes = 128;  // what is read of the answer
  const std::atomic<bool>* stop = nullptr;  // ends the exchange within a tenth of a second when set
};

// Sends the request, then receives once; the first bytes of the answer (at most
// `max_reply_bytes`, none when the server closed or the deadline came first), or the words of
// the failure.
std::expected<std::string, std::string> send_plain_request(const PlainRequest& request);

}  // namespace vyre::win32

#endif  // _WIN32
