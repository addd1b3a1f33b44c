#ifdef _WIN32

#include "app/platform/http_url_win32.hpp"

#include <vector>

#include "app/ascii_text.hpp"

namespace vyre::win32 {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes past ASCII as %xx (lower-case digits, as the Linux form writes them).
std::string percent_encode_8bit(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool trailing_slash = false;
  std::size_t at = 1;  // past the leading '/'
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    const bool last = end == path.size();
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      trailing_slash = last;
    } else {
      kept.push_back(segment);
      trailing_slash = false;
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

std::string unsupported_scheme(std::string_view scheme) {
  return "Protocol \"" + std::string(scheme) + "\" not supported or disabled in libcurl";
}

}  // namespace

std::expected<HttpUrl, std::string> parse_http_url(std::string_view url) {
  const auto malformed = [] { return std::unexpected(std::string(MALFORMED_URL_TEXT)); };
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return malformed();
  }
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return malformed();
  HttpUrl parsed;
  for (const char c : url.substr(0, separator)) parsed.scheme += ascii_lower(c);
  if (parsed.scheme != "http" && parsed.scheme != "https") return std::unexpected(unsupported_scheme(parsed.scheme));

  std::string_view rest = url.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  rest.remove_prefix(authority.size());
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return malformed();
    host = authority.substr(1, close - 1);
    for (const char c : host) {
      if (!is_digit(c) && !(ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') && c != ':' && c != '.') return malformed();
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return malformed();
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty()) return malformed();
    for (const char c : host) {
      if (std::string_view("\\[]{}<>\"'`^|%").find(c) != std::string_view::npos) return malformed();
    }
  }
  parsed.port = parsed.scheme == "https" ? 443 : 80;
  if (has_port && !port_text.empty()) {
    if (port_text.size() > 5) return malformed();
    unsigned value = 0;
    for (const char c : port_text) {
      if (!is_digit(c)) return malformed();
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return malformed();
    parsed.port = static_cast<std::uint16_t>(value);
  }
  parsed.host = std::string(host);
  parsed.authority = std::string(authority);

  const std::string_view without_fragment = rest.substr(0, rest.find('#'));
  const std::size_t query = without_fragment.find('?');
  const std::string_view path = without_fragment.substr(0, query);
  parsed.target = remove_dot_segments(path.empty() ? std::string_view("/") : path);
  if (query != std::string_view::npos) parsed.target += without_fragment.substr(query);
  parsed.target = percent_encode_8bit(parsed.target);
  return parsed;
}

}  // namespace vyre::win32

#endif  // _WIN32
