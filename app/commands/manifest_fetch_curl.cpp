// The update check's transfer: libcurl on both forms, the Windows one cross-built from the same
// source, so an answer is read alike. On Windows, TLS is Schannel's, trusting the system's store,
// and the proxy is the one the system's settings name.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/ascii_text.hpp"
#include "app/commands/manifest_fetch.hpp"
#include "app/curl_global.hpp"
#include "app/curl_platform_options.hpp"
#include "app/platform/http_response_head.hpp"

namespace vyre {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Download {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t n = size * count;
  if (download->body.size() + n > download->limit) {
    download->too_large = true;
    return 0;  // ends the transfer
  }
  download->body.append(data, n);
  return n;
}

// Each answer's head, held to the checks the Windows form makes too before its body is taken.
struct AnswerHead {
  std::string_view scheme;  // the one scheme a redirect may lead to
  ResponseHeadLines lines;  // the status line and header lines of the answer being received
  std::optional<std::string> refused;
};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }  // as isspace in the C locale

// The scheme, in lower case, of the address a redirect's head sends the transfer to, read as
// libcurl reads it: the first Location that is not empty, in an answer of status 300 to 399, and
// an address that opens with at most 40 scheme characters and a colon. libcurl refuses a scheme
// outside the allowed ones in words that depend on the schemes it was built with (every one it
// knows on Linux, HTTP's alone on Windows), so both forms refuse it here first.
std::optional<std::string> redirect_scheme(std::string_view head) {
  const std::size_t status_end = head.find('\n');
  const std::string_view status_line = head.substr(0, status_end);
  const std::size_t code_at = status_line.find(' ');
  if (code_at == std::string_view::npos || status_line.substr(code_at + 1, 1) != "3") return std::nullopt;
  for (std::size_t at = status_end; at != std::string_view::npos && at + 1 < head.size();) {
    const std::size_t end = head.find('\n', at + 1);
    std::string_view line = head.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    at = end;
    constexpr std::string_view location = "location:";
    if (!starts_with_ascii_nocase(line, location)) continue;
    line.remove_prefix(location.size());
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    std::size_t length = 0;
    while (length < 40 && length < line.size() && is_scheme_char(line[length])) ++length;
    if (length == 0 || length >= line.size() || line[length] != ':') return std::nullopt;
    return ascii_lowered(line.substr(0, length));
  }
  return std::nullopt;
}

std::size_t check_head_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* head = static_cast<AnswerHead*>(user);
  const std::string_view line(data, size * count);
  const auto added = head->lines.add(line);
  if (!added) {
    head->refused = added.error();
    return 0;  // ends the transfer
  }
  if (*added != ResponseHeadLines::Added::HeadEnded) return line.size();
  if (auto framing = check_response_head(head->lines.head()); !framing) {
    head->refused = std::move(framing.error());
    return 0;
  }
  if (const auto scheme = redirect_scheme(head->lines.head()); scheme && *scheme != head->scheme) {
    head->refused = "Protocol \"" + *scheme + "\" not supported or disabled in libcurl";
    return 0;
  }
  return line.size();
}

// libcurl takes a body longer than its Content-Length and drops the excess, saying so only in
// its informational text.
int note_excess(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type == CURLINFO_TEXT && std::string_view(data, size).starts_with("Excess found"))
    *static_cast<bool*>(user) = true;
  return 0;
}

}  // namespace

std::expected<ManifestReply, std::string> fetch_manifest(const std::string& url, const UpdateCheckConfig& settings,
                                                         bool plain_http) {
  const auto started = std::chrono::steady_clock::now();
  initialize_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("无法初始化网络连接"));
  const char* protocols = plain_http ? "http" : "https";
  Download download;
  download.limit = settings.max_manifest_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string agent = "Vyrestone/" + settings.current_version;

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // HTTP/1.1 alone on both forms: the Windows libcurl has no HTTP/2, and an answer's head and
  // framing are checked as HTTP/1.1's.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob extra_ca{};
  if (!settings.ca_certificates_pem.empty()) {
    extra_ca = curl_blob{.data = const_cast<char*>(settings.ca_certificates_pem.data()),
                         .len = settings.ca_certificates_pem.size(),
                         .flags = CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &extra_ca);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  use_platform_tls_options(h);
  // The proxy's look-up counts against the exchange's one deadline, and the proxy found for the
  // address serves its redirects too.
  if (auto proxied = use_platform_proxy(
          h, url, std::min<std::chrono::milliseconds>(settings.connect_timeout, settings.total_timeout));
      !proxied)
    return std::unexpected("无法连接更新服务器（" + proxied.error() + "）");
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const auto time_left = std::max(std::chrono::milliseconds(1), settings.total_timeout - spent);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(settings.connect_timeout).count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_manifest_bytes));
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  AnswerHead head{.scheme = protocols};
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, check_head_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
  bool excess = false;
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, note_excess);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &excess);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // the informational text goes to note_excess only
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(h);
  // Past the cap as announced by a Content-Length (libcurl's own check) or as received.
  if (download.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(std::string("更新清单过大"));
  if (head.refused) return std::unexpected("无法连接更新服务器（" + *head.refused + "）");
  // libcurl's own bound on one header line ends the transfer as though memory had run out.
  if (code == CURLE_OUT_OF_MEMORY && !head.lines.ended())
    return std::unexpected("无法连接更新服务器（" + std::string(HEAD_TOO_LARGE_TEXT) + "）");
  if (code == CURLE_OK && excess)
    return std::unexpected("无法连接更新服务器（" + std::string(EXCESS_BODY_TEXT) + "）");
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return std::unexpected("无法连接更新服务器（" + detail + "）");
  }
  ManifestReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(download.body);
  return reply;
}

}  // namespace vyre
