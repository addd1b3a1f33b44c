// An http:// or https:// address read the way libcurl reads it, for the system's proxy look-up:
// what is refused as malformed, its scheme and host, and what goes into the request line (the
// fragment dropped, dot segments removed, bytes past ASCII percent-encoded).
// Pure functions: safe from any thread.
#pragma once
#ifdef _WIN32

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vyre::win32 {

struct HttpUrl {
  std::string scheme;        // "http" or "https", lower case
  std::string host;          // as the connection takes it (an IPv6 literal without its brackets)
  std::string authority;     // host and port as written in the address, user info left out
  std::uint16_t port = 0;    // the scheme's own when the address names none
  std::string target;        // the request line's target: path (at least "/") and query
};

inline constexpr std::string_view MALFORMED_URL_TEXT = "URL using bad/illegal format or missing URL";

// Fails with MALFORMED_URL_TEXT, or with "Protocol \"{scheme}\" not supported or disabled in
// libcurl" for a scheme other than http and https.
std::expected<HttpUrl, std::string> parse_http_url(std::string_view url);

}  // namespace vyre::win32

#endif  // _WIN32
