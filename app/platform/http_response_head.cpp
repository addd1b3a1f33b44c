#include "app/platform/http_response_head.hpp"

#include <algorithm>
#include <cctype>

namespace vyre {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One decimal number of at most 18 digits (beyond any answer either form takes), or nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Whether libcurl reads `status_line` as HTTP/2's: "HTTP/2.0 " or, as its sscanf pattern
// " HTTP/%1[23] %d" takes it, "HTTP/2" then any white space and a number ("HTTP/2\t200",
// "HTTP/2200"). A libcurl built without HTTP/2 refuses each, so both forms refuse them here.
bool reads_as_http2(std::string_view status_line) {
  if (status_line.starts_with("HTTP/2.0 ")) return true;
  if (!status_line.starts_with("HTTP/2") || status_line.starts_with("HTTP/2.")) return false;
  std::string_view rest = status_line.substr(6);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  return !rest.empty() && rest.front() >= '0' && rest.front() <= '9';
}

}  // namespace

std::expected<ResponseFraming, std::string> check_response_head(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return std::unexpected(std::string("Nul byte in header"));
  if (head.size() > MAX_RESPONSE_HEAD_BYTES) return std::unexpected(std::string(HEAD_TOO_LARGE_TEXT));
  ResponseFraming framing;
  std::size_t line_start = head.find('\n');  // the status line is not a header
  while (line_start != std::string_view::npos && line_start + 1 < head.size()) {
    const std::size_t line_end = head.find('\n', line_start + 1);
    const std::size_t line_length = line_end == std::string_view::npos ? line_end : line_end - line_start - 1;
    const std::string_view line = head.substr(line_start + 1, line_length);
    line_start = line_end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = trimmed(line.substr(colon + 1));
    if (names_equal(name, "Transfer-Encoding")) {
      const std::size_t last_comma = value.rfind(',');
      const std::string_view last_coding = last_comma == std::string_view::npos ? value : value.substr(last_comma + 1);
      framing.chunked = names_equal(trimmed(last_coding), "chunked");
      for (std::string_view codings = value; !codings.empty();) {
        const std::size_t comma = codings.find(',');
        const std::string_view coding = trimmed(codings.substr(0, comma));
        if (!coding.empty() && !names_equal(coding, "chunked") && !names_equal(coding, "identity"))
          return std::unexpected(std::string(TRANSFER_CODING_TEXT));
        codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
      }
      continue;
    }
    if (!names_equal(name, "Content-Length")) continue;
    for (;;) {
      const std::size_t comma = value.find(',');
      const auto number = decimal(trimmed(value.substr(0, comma)));
      if (!number) return std::unexpected(std::string("Invalid Content-Length: value"));
      if (framing.content_length && *framing.content_length != *number)
        return std::unexpected(std::string("Conflicting Content-Length headers"));
      framing.content_length = number;
      if (comma == std::string_view::npos) break;
      value = value.substr(comma + 1);
    }
  }
  return framing;
}

std::expected<ResponseHeadLines::Added, std::string> ResponseHeadLines::add(std::string_view line) {
  if (ended_) {
    if (!line.starts_with("HTTP/")) return Added::NotInAHead;
    lines_.clear();
    ended_ = false;
  }
  // A status line libcurl reads as HTTP/2's is refused as it arrives, before any header of its
  // head, as the libcurl built without HTTP/2 refuses it.
  if (lines_.empty() && reads_as_http2(trimmed(line.substr(0, line.find('\n')))))
    return std::unexpected(std::string(HTTP2_STATUS_TEXT));
  lines_.append(line);
  if (lines_.size() > MAX_RESPONSE_HEAD_BYTES) return std::unexpected(std::string(HEAD_TOO_LARGE_TEXT));
  if (line != "\r\n" && line != "\n") return Added::Header;
  ended_ = true;
  return Added::HeadEnded;
}

}  // namespace vyre
