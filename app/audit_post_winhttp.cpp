// The audit upload's transfer on Windows: WinHTTP.
#ifdef _WIN32

#include "app/audit_upload.hpp"
#include "app/platform/winhttp_transfer_win32.hpp"

namespace vyre {

void prepare_audit_uploads() {}

void post_audit_record(std::string_view address, const AuditEntry& entry, const AuditUploadOptions& options,
                       const std::atomic<bool>* stop) {
  const auto target = parse_audit_address(address);
  if (!target) return;
  win32::HttpExchange exchange;
  exchange.method = "POST";
  exchange.url = target->url;
  exchange.request_target = target->request_target;
  if (target->host_header) exchange.headers.push_back("Host: " + *target->host_header);
  exchange.headers.emplace_back("Content-Type: application/json");
  exchange.headers.emplace_back("Connection: close");
  write_audit_record_json(entry, exchange.body);
  exchange.connect_timeout = options.connect_timeout;
  exchange.total_timeout = options.total_timeout;
  exchange.max_reply_bytes = 128;  // only a glance at the answer is taken
  exchange.stop = stop;
  (void)win32::http_exchange(exchange);  // fire and forget: the outcome is never reported
}

}  // namespace vyre

#endif
