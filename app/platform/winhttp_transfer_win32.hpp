// One HTTP exchange through WinHTTP, for the Windows forms of the audit upload and the update
// check: TLS verified by the system's own store, redirects only as asked, a cap on the time of
// the whole exchange and on the size of the answer.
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
  std::string url;                             // http:// or https://
  std::optional<std::string> request_target;   // sent as typed instead of the URL's path
  std::vector<std::string> headers;            // "Name: value" lines, Host among them if wanted
  std::string body;
  bool https_only = false;      // refuse a plain-HTTP URL
  int max_redirects = 0;        // 0: a redirect is the answer; never from HTTPS to HTTP
  std::optional<std::string> user_agent;  // none: no User-Agent line
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{30000};
  std::size_t max_reply_bytes = 0;  // more is refused (`too_large`)
  const std::atomic<bool>* stop = nullptr;  // ends the exchange at its next step when set
};

struct HttpAnswer {
  unsigned long status = 0;
  std::string body;
};

struct HttpFailure {
  bool too_large = false;
  std::string detail;  // the system's words
};

std::expected<HttpAnswer, HttpFailure> http_exchange(const HttpExchange& exchange);

}  // namespace vyre::win32

#endif  // _WIN32
