// The words a user reads for a failed WinHTTP exchange: the Linux form's HTTP library's words
// where it has them for the same failure (the system has no message texts for WinHTTP's codes),
// plain words for the rest. Pure functions: safe from any thread.
#pragma once
#ifdef _WIN32

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyre::win32 {

// Where the exchange stood when it failed, for the words that name the host or the time taken.
struct ExchangeStage {
  std::string_view host;
  std::uint16_t port = 0;
  std::chrono::milliseconds elapsed{0};
  bool name_resolved = false;  // the host's address is known
  bool connected = false;      // the request is on its way (a TLS handshake done)
  std::uint64_t body_received = 0;
  std::optional<std::uint64_t> body_length;  // the answer's Content-Length, once its head is in
};

// `secure_flags`: the WINHTTP_CALLBACK_STATUS_FLAG_* bits of a secure-failure notification.
std::string winhttp_error_text(unsigned long code, unsigned long secure_flags, const ExchangeStage& stage);

// The words for the exchange's own deadline.
std::string deadline_text(const ExchangeStage& stage);

}  // namespace vyre::win32

#endif  // _WIN32
