#include "app/curl_platform_options.hpp"

#ifdef _WIN32
#include "app/platform/system_proxy_win32.hpp"
#endif

namespace vyre {

std::expected<void, std::string> use_platform_proxy(CURL* transfer, const std::string& url,
                                                    std::chrono::milliseconds time_limit) {
#ifdef _WIN32
  const auto proxy = win32::system_proxy_for(url, time_limit);
  if (!proxy) return std::unexpected(proxy.error());
  // An empty proxy is libcurl's "direct"; an empty bypass list keeps NO_PROXY from being read.
  curl_easy_setopt(transfer, CURLOPT_PROXY, proxy->has_value() ? (*proxy)->c_str() : "");
  curl_easy_setopt(transfer, CURLOPT_NOPROXY, "");
#else
  (void)transfer;
  (void)url;
  (void)time_limit;
#endif
  return {};
}

void use_no_proxy(CURL* transfer) {
  // Set, even empty, the proxy option keeps libcurl from reading the environment's.
  curl_easy_setopt(transfer, CURLOPT_PROXY, "");
}

void use_platform_tls_options(CURL* transfer) {
#ifdef _WIN32
  curl_easy_setopt(transfer, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
#else
  (void)transfer;
#endif
}

}  // namespace vyre
