// The audit upload's transfer on Windows: the bare address's request written byte for byte on a
// socket of our own, since WinHTTP would percent-encode its path; an http:// or https:// address
// through WinHTTP.
#ifdef _WIN32

#include "app/audit_upload.hpp"
#include "app/platform/http_url_win32.hpp"
#include "app/platform/plain_http_post_win32.hpp"
#include "app/platform/winhttp_transfer_win32.hpp"

namespace vyre {

void prepare_audit_uploads() {}

void post_audit_record(std::string_view address, const AuditEntry& entry, const AuditUploadOptions& options,
                       const std::atomic<bool>* stop) {
  const auto target = parse_audit_address(address);
  if (!target) return;
  std::string body;
  body.reserve(128);
  write_audit_record_json(entry, body);

  if (target->request_target && target->host_header) {
    const auto url = win32::parse_http_url(target->url);
    if (!url) return;
    win32::PlainRequest request;
    request.host = *target->host_header;
    request.port = url->port;
    request.bytes = "POST " + *target->request_target + " HTTP/1.1\r\nHost: " + *target->host_header +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
    request.connect_timeout = options.connect_timeout;
    request.total_timeout = options.total_timeout;
    request.max_reply_bytes = 128;
    request.stop = stop;
    (void)win32::send_plain_request(request);  // fire and forget: the outcome is never reported
    return;
  }

  win32::HttpExchange exchange;
  exchange.method = "POST";
  exchange.url = target->url;
  exchange.headers.emplace_back("Content-Type: application/json");
  exchange.headers.emplace_back("Connection: close");
  exchange.body = std::move(body);
  exchange.connect_timeout = options.connect_timeout;
  exchange.total_timeout = options.total_timeout;
  exchange.max_reply_bytes = 128;  // only a glance at the answer is taken
  exchange.stop = stop;
  (void)win32::http_exchange(exchange);  // fire and forget: the outcome is never reported
}

}  // namespace vyre

#endif
