// The update check's transfer on Windows: WinHTTP, trusting the system's certificate store.
#ifdef _WIN32

#include "app/commands/manifest_fetch.hpp"
#include "app/platform/winhttp_transfer_win32.hpp"

namespace vyre {

std::expected<ManifestReply, std::string> fetch_manifest(const std::string& url, const UpdateCheckConfig& settings,
                                                         bool plain_http) {
  // Extra trust anchors exist for the Linux tests only; WinHTTP takes its trust from the system
  // store, so a check asking for them cannot be made as asked.
  if (!settings.ca_certificates_pem.empty())
    return std::unexpected(std::string("无法连接更新服务器（extra CA certificates are not supported）"));
  win32::HttpExchange exchange;
  exchange.url = url;
  // As on Linux: the address and every redirect over HTTPS only, or over plain HTTP only.
  exchange.allow_http = plain_http;
  exchange.allow_https = !plain_http;
  exchange.max_redirects = 5;
  exchange.user_agent = "Vyrestone/" + settings.current_version;
  exchange.headers.emplace_back("Accept: application/json");
  exchange.connect_timeout = settings.connect_timeout;
  exchange.total_timeout = settings.total_timeout;
  exchange.max_reply_bytes = settings.max_manifest_bytes;
  auto answer = win32::http_exchange(exchange);
  if (!answer) {
    if (answer.error().too_large) return std::unexpected(std::string("更新清单过大"));
    return std::unexpected("无法连接更新服务器（" + answer.error().detail + "）");
  }
  return ManifestReply{.status = static_cast<long>(answer->status), .body = std::move(answer->body)};
}

}  // namespace vyre

#endif
