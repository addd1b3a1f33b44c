// The head of an HTTP answer checked for what makes its body's framing ambiguous or malformed,
// the same way by both forms' HTTP stacks (libcurl and WinHTTP each let some of it through):
// a NUL byte, a head past the size either form takes, a Content-Length that is not one decimal
// number, Content-Length headers that disagree, a transfer coding other than chunked (libcurl
// decodes gzip, br and zstd only where it was built with their decoders, as on Linux and not on
// Windows; no request asks for any).
// ResponseHeadLines gathers the head to check from the lines libcurl hands over, and refuses an
// HTTP/2 status line as soon as it comes: both forms speak HTTP/1.1 alone; libcurl built with
// HTTP/2, as on Linux, would take one on an HTTP/1.1 connection and read on to the head's end,
// where the one built without it, as on Windows, refuses it at the status line.
// Thread-safety: check_response_head is a pure function; a ResponseHeadLines belongs to one
// transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyre {

// WinHTTP's own default bound on an answer's head; libcurl allows more, so this one holds on both.
inline constexpr std::size_t MAX_RESPONSE_HEAD_BYTES = 64 * 1024;

inline constexpr std::string_view HEAD_TOO_LARGE_TEXT = "Server reply headers too large";
inline constexpr std::string_view EXCESS_BODY_TEXT = "Server sent more than its Content-Length announced";
inline constexpr std::string_view CHUNKED_CUT_TEXT = "transfer closed with outstanding read data remaining";
inline constexpr std::string_view TRANSFER_CODING_TEXT = "Unsupported transfer coding in response";
inline constexpr std::string_view HTTP2_STATUS_TEXT = "Unsupported HTTP version (2.0) in response";

struct ResponseFraming {
  bool chunked = false;                        // the last transfer coding is chunked
  std::optional<std::uint64_t> content_length; // announced, whether or not chunked overrides it
};

// `head`: the status line and the header lines as received, each ending in CRLF (the empty line
// that ends the head may be there or not). Equal Content-Length values, repeated or listed with
// commas, count as one, as libcurl and RFC 9110 take them. Failure: the words for what is wrong.
std::expected<ResponseFraming, std::string> check_response_head(std::string_view head);

// The head of the answer being received, gathered line by line: a new head starts only at a
// status line ("HTTP/...") after the one before ended with its blank line (an interim 1xx answer,
// a redirect, a proxy's answer to CONNECT). Any other line in a head is one of its headers, also
// one that begins with "HTTP/". Lines after an ended head that start no new one (a chunked body's
// trailer) are not gathered.
class ResponseHeadLines {
 public:
  enum class Added { Header, HeadEnded, NotInAHead };
  // `line` with its line end. Failure: HTTP2_STATUS_TEXT for a status line libcurl reads as
  // HTTP/2's ("HTTP/2.0 ", "HTTP/2 200", also "HTTP/2\t200" and "HTTP/2200"); HEAD_TOO_LARGE_TEXT
  // once the head passes MAX_RESPONSE_HEAD_BYTES.
  std::expected<Added, std::string> add(std::string_view line);
  // The status line and header lines gathered so far, with the blank line once it came.
  const std::string& head() const { return lines_; }
  bool ended() const { return ended_; }

 private:
  std::string lines_;
  bool ended_ = false;
};

}  // namespace vyre
