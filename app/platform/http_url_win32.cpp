#ifdef _WIN32

#include "app/platform/http_url_win32.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace vyre::win32 {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::string text(raw);
  curl_free(raw);
  return text;
}

// libcurl reads a host's numeric IPv4 forms ("0x7f.1", "2130706433") before it percent-decodes
// the host, so "%32130706433" stays "2130706433", which the resolver then reads as 127.0.0.1. A
// host of such characters alone is read once more, already decoded, as the address it names.
std::string with_numeric_address_read(std::string host) {
  if (host.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos) return host;
  const std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  const std::string url = "http://" + host + "/";
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return host;
  return url_part(handle.get(), CURLUPART_HOST).value_or(host);
}

// The address as a configuration script is shown it (HttpUrl::shown_to_script).
std::optional<std::string> shown_to_script_of(CURLU* parsed, std::string_view scheme) {
  const std::unique_ptr<CURLU, UrlHandleFree> shown(curl_url_dup(parsed));
  if (!shown) return std::nullopt;
  for (const CURLUPart hidden : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT}) {
    if (curl_url_set(shown.get(), hidden, nullptr, 0) != CURLUE_OK) return std::nullopt;
  }
  if (scheme == "https" && (curl_url_set(shown.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK ||
                            curl_url_set(shown.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK)) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(shown.get(), CURLUPART_URL, &raw, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !raw) return std::nullopt;
  std::string text(raw);
  curl_free(raw);
  return text;
}

}  // namespace

std::expected<HttpUrl, std::string> parse_http_url(std::string_view url) {
  const auto malformed = [] { return std::unexpected(std::string(MALFORMED_URL_TEXT)); };
  // libcurl takes the address as a C string: one with a NUL inside is not the address it reads.
  if (url.find('\0') != std::string_view::npos) return malformed();
  const std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return malformed();
  const std::string text(url);
  // The options a transfer parses its address with.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return malformed();
  }
  // The transfer decodes the user name and password and refuses one holding a NUL (an http
  // transfer takes any other control character in them).
  for (const CURLUPart credential : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    if (const auto written = url_part(handle.get(), credential); written && written->find("%00") != std::string::npos)
      return malformed();
  }
  std::optional<std::string> scheme = url_part(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = url_part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return malformed();
  if (*scheme != "http" && *scheme != "https") {
    return std::unexpected("Protocol \"" + *scheme + "\" not supported or disabled in libcurl");
  }
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  } else if (std::string read = with_numeric_address_read(*host); read != *host) {
    *host = std::move(read);
    if (curl_url_set(handle.get(), CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) return malformed();
  }
  std::optional<std::string> shown_to_script = shown_to_script_of(handle.get(), *scheme);
  if (!shown_to_script) return malformed();
  return HttpUrl{
      .scheme = std::move(*scheme), .host = std::move(*host), .shown_to_script = std::move(*shown_to_script)};
}

}  // namespace vyre::win32

#endif  // _WIN32
