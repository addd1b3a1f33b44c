// One HTTP exchange through WinHTTP, for the Windows form of the audit upload: TLS verified by
// the system's own store, the system's proxy, redirects only as asked and followed by the exchange
// itself, one deadline for the whole exchange whatever the system's HTTP stack does, a cap on the
// size of the answer, and an answer cut short refused. Each hop's head is held to
// check_response_head. What WinHTTP hides from its caller cannot be checked here: it reads no
// byte past an announced length, so a longer body is taken at that length; and Wine's WinHTTP
// ends a chunked body at the server's close as though its last chunk had come, keeps a header
// value only up to a NUL and a header line only up to its first 1459 bytes. The update check,
// which reads its answer, goes through libcurl for that reason (manifest_fetch_curl.cpp).
// Thread-safety: each call opens its own session; safe from any thread.
#pragma once
#ifdef _WIN32

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vyre::win32 {

struct HttpExchange {
  std::string method = "GET";
  std::string url;                             // http:// or https://, read as parse_http_url reads it
  std::vector<std::string> headers;            // "Name: value" lines
  std::string body;
  bool allow_http = true;       // for the address and every redirect
  bool allow_https = true;
  int max_redirects = 0;        // 0: a redirect is the answer; more than this many fail
  std::optional<std::string> user_agent;  // none: no User-Agent line
  std::chrono::milliseconds connect_timeout{10000};  // each connection, its TLS handshake included
  std::chrono::milliseconds total_timeout{30000};    // the whole exchange, redirects included
  std::size_t max_reply_bytes = 0;  // more is refused (`too_large`)
  const std::atomic<bool>* stop = nullptr;  // ends the exchange within a tenth of a second when set
};

struct HttpAnswer {
  unsigned long status = 0;
  std::string body;
};

struct HttpFailure {
  bool too_large = false;
  std::string detail;  // in the words the Linux form's HTTP library uses, where it has them
};

// At the deadline the exchange's handles are closed and the timeout is the answer, also when a
// call into the system has not come back (it then ends on its own, at the latest when the
// server closes the connection or the system's per-step timeouts, all set to the deadline, run
// out).
std::expected<HttpAnswer, HttpFailure> http_exchange(const HttpExchange& exchange);

}  // namespace vyre::win32

#endif  // _WIN32
