// An http:// or https:// address read by libcurl's own URL parser, with the options a transfer
// reads it with, so that the system's proxy look-up and the transfer agree on every address:
// what is refused as malformed, the scheme, and the host the connection goes to (percent-decoded,
// numeric IPv4 forms normalised, an IPv6 literal without its brackets and zone), and what of the
// address a configuration script is shown.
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
  // What a configuration script is shown, in libcurl's normal form with that host: never the
  // credentials or the fragment, and for https only "https://host[:port]/". A script handed out by
  // the local network can send out whatever it is shown (through dnsResolve), and the rest of an
  // https address is the server's alone. A default port is left out, as browsers show it, so
  // addresses that differ only in what the script is not shown are the same to it.
  std::string shown_to_script;
};

inline constexpr std::string_view MALFORMED_URL_TEXT = "URL using bad/illegal format or missing URL";

// Fails with MALFORMED_URL_TEXT, or with "Protocol \"{scheme}\" not supported or disabled in
// libcurl" for a scheme other than http and https.
std::expected<HttpUrl, std::string> parse_http_url(std::string_view url);

}  // namespace vyre::win32

#endif  // _WIN32
