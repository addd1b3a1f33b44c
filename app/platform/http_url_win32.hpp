// An http:// or https:// address read by libcurl's own URL parser, with the options a transfer
// reads it with, so that the system's proxy look-up and the transfer agree on every address:
// what is refused as malformed, the scheme, and the host the connection goes to (percent-decoded,
// numeric IPv4 forms normalised, an IPv6 literal without its brackets and zone), and the whole
// address in a form other readers (WinHTTP, a configuration script) take the same way.
// Pure functions: safe from any thread.
#pragma once
#ifdef _WIN32

#include <expected>
#include <string>
#include <string_view>

namespace vyre::win32 {

struct HttpUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // as the connection takes it
  std::string address;  // the whole address in libcurl's normal form, with that host
};

inline constexpr std::string_view MALFORMED_URL_TEXT = "URL using bad/illegal format or missing URL";

// Fails with MALFORMED_URL_TEXT, or with "Protocol \"{scheme}\" not supported or disabled in
// libcurl" for a scheme other than http and https.
std::expected<HttpUrl, std::string> parse_http_url(std::string_view url);

}  // namespace vyre::win32

#endif  // _WIN32
