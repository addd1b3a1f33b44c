/*
 * Downloads a proxy configuration script with one libcurl transfer, bounded by the caller's
 * deadline and by MAX_PROXY_SCRIPT_BYTES. fetch_proxy_script turns the time left into curl's
 * whole-transfer timeout, and collect appends each received piece to a ScriptDownload, flagging it
 * and stopping the transfer once the cap would be passed. The flag, the curl result and the HTTP
 * status then map to one ScriptFetchFailure, size first.
 */
#ifdef _WIN32

#include "app/platform/proxy_script_fetch_win32.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace vyre::win32 {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct ScriptDownload {
  std::string body;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<ScriptDownload*>(user);
  const std::size_t n = size * count;
  // A piece that would take the total past the cap is refused whole: 1,048,000 bytes held plus
  // 1,000 more passes 1,048,576, so none of it is kept.
  if (download->body.size() + n > MAX_PROXY_SCRIPT_BYTES) {
    download->too_large = true;
    return 0;  // ends the transfer
  }
  download->body.append(data, n);
  return n;
}

}  // namespace

std::expected<std::string, ScriptFetchFailure> fetch_proxy_script(const std::string& address,
                                                                  std::chrono::steady_clock::time_point deadline) {
  const long long left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // No handle is made once the deadline has passed.
  if (left <= 0) return std::unexpected(ScriptFetchFailure::TimedOut);
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(ScriptFetchFailure::Unreachable);
  CURL* h = curl.get();
  ScriptDownload download;
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // the script names the proxies: it is fetched direct
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Clamped so the cast to long cannot wrap where long is 32 bits.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(left, 0x7FFFFFFF)));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_PROXY_SCRIPT_BYTES));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
  const CURLcode code = curl_easy_perform(h);
  // Checked first, since the callback's 0 ends the transfer with a write error that would
  // otherwise read as Unreachable.
  if (download.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(ScriptFetchFailure::TooLarge);
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(ScriptFetchFailure::TimedOut);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The final status after redirects must be 200; a 404 page received in full is still
  // Unreachable.
  if (code != CURLE_OK || status != 200) return std::unexpected(ScriptFetchFailure::Unreachable);
  return std::move(download.body);
}

}  // namespace vyre::win32

#endif  // _WIN32
