// An http:// or https:// address read the way the Linux form's HTTP library reads it, for the
// WinHTTP exchange: what is refused as malformed, what goes into the request line (the fragment
// dropped, dot segments removed, bytes past ASCII percent-encoded), and where a redirect leads.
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

// The absolute address a Location value leads to from `from` (RFC 3986 reference resolution;
// blanks and bytes past ASCII in the value percent-encoded first).
std::string redirect_url(const HttpUrl& from, std::string_view location);

}  // namespace vyre::win32

#endif  // _WIN32
