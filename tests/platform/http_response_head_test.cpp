// The check both forms' HTTP exchanges make of an answer's head before its body is taken.
#include "app/platform/http_response_head.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace vyre {
namespace {

TEST(HttpResponseHead, FramingIsReadFromTheHeaders) {
  struct Case {
    std::string head;
    bool chunked;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 41\r\n\r\n", false, 41},
      {"HTTP/1.1 200 OK\r\ncontent-length:\t41 \r\nContent-Length: 41\r\n\r\n", false, 41},
      {"HTTP/1.1 200 OK\r\nContent-Length: 41, 41\r\n", false, 41},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, Chunked\r\n\r\n", true, std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n", false, std::nullopt},
      {"HTTP/1.0 200 OK\r\nX-Content-Length: x\r\n\r\n", false, std::nullopt},
  };
  for (const Case& each : cases) {
    const auto framing = check_response_head(each.head);
    ASSERT_TRUE(framing) << each.head << framing.error();
    EXPECT_EQ(framing->chunked, each.chunked) << each.head;
    EXPECT_EQ(framing->content_length, each.length) << each.head;
  }
}

TEST(HttpResponseHead, AmbiguousOrMalformedHeadsAreRefused) {
  const std::string invalid = "Invalid Content-Length: value";
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 41\r\nContent-Length: 40\r\n\r\n", "Conflicting Content-Length headers"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 41, 40\r\n\r\n", "Conflicting Content-Length headers"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", invalid},
      {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", invalid},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", invalid},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5 5\r\n\r\n", invalid},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", invalid},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n", invalid},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: many\r\n\r\n", invalid},
      {std::string("HTTP/1.1 200 OK\r\nX-Note: a\0b\r\n\r\n", 32), "Nul byte in header"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", std::string(TRANSFER_CODING_TEXT)},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", std::string(TRANSFER_CODING_TEXT)},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: br\r\n\r\n",
       std::string(TRANSFER_CODING_TEXT)},
      {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(MAX_RESPONSE_HEAD_BYTES, 'l') + "\r\n\r\n",
       std::string(HEAD_TOO_LARGE_TEXT)},
  };
  for (const auto& [head, error] : cases) {
    const auto framing = check_response_head(head);
    ASSERT_FALSE(framing) << head.substr(0, 80);
    EXPECT_EQ(framing.error(), error) << head.substr(0, 80);
  }
}

// The head checked is the last one gathered from the transfer's lines, each with its line end.
std::expected<ResponseFraming, std::string> check_gathered(std::initializer_list<std::string_view> lines) {
  ResponseHeadLines head;
  for (const std::string_view line : lines) {
    const auto added = head.add(line);
    if (!added) return std::unexpected(added.error());
  }
  return check_response_head(head.head());
}

TEST(HttpResponseHead, ANewHeadStartsOnlyAfterTheBlankLine) {
  // A header line that looks like a status line does not start a new head: both lengths are
  // in the one head, whichever way that line is written.
  for (const std::string_view look_alike : {"HTTP/x: y\r\n", "HTTP/1.1 200 OK\r\n"}) {
    const auto framing = check_gathered(
        {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", look_alike, "Content-Length: 141\r\n", "\r\n"});
    ASSERT_FALSE(framing) << look_alike;
    EXPECT_EQ(framing.error(), "Conflicting Content-Length headers") << look_alike;
  }
  // An interim answer's head and a redirect's end with their blank line; the lengths of the
  // answers after them are their own.
  const auto after_interim = check_gathered({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 301 Moved\r\n",
                                             "Content-Length: 3\r\n", "Location: /b\r\n", "\r\n",
                                             "HTTP/1.1 200 OK\r\n", "Content-Length: 7\r\n", "\r\n"});
  ASSERT_TRUE(after_interim) << after_interim.error();
  EXPECT_EQ(after_interim->content_length, 7u);
}

// A status line libcurl reads as HTTP/2's is refused as it comes, the first answer's or one after
// an interim answer, before any header of its head; the same words as a header line are a header.
TEST(HttpResponseHead, AnHttp2StatusLineIsRefusedAsItArrives) {
  for (const std::string_view status : {"HTTP/2 200\r\n", "HTTP/2.0 200 OK\r\n", "HTTP/2\t200\r\n",
                                        "HTTP/2200 OK\r\n", "HTTP/2 200\n"}) {
    ResponseHeadLines first;
    const auto added = first.add(status);
    ASSERT_FALSE(added) << status;
    EXPECT_EQ(added.error(), HTTP2_STATUS_TEXT) << status;

    ResponseHeadLines after_interim;
    ASSERT_TRUE(after_interim.add("HTTP/1.1 100 Continue\r\n"));
    ASSERT_TRUE(after_interim.add("\r\n"));
    const auto next = after_interim.add(status);
    ASSERT_FALSE(next) << status;
    EXPECT_EQ(next.error(), HTTP2_STATUS_TEXT) << status;
  }
  for (const std::string_view status : {"HTTP/1.1 200 OK\r\n", "HTTP/1.0 200 OK\r\n", "HTTP/2.1 200\r\n"}) {
    ResponseHeadLines head;
    EXPECT_TRUE(head.add(status)) << status;
  }
  ResponseHeadLines head;
  ASSERT_TRUE(head.add("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(head.add("HTTP/2 200\r\n"), ResponseHeadLines::Added::Header);
}

TEST(HttpResponseHead, LinesAfterTheFinalHeadAreNotGathered) {
  ResponseHeadLines head;
  for (const std::string_view line : {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n"})
    ASSERT_TRUE(head.add(line));
  EXPECT_TRUE(head.ended());
  EXPECT_EQ(head.add("Content-Length: 5\r\n"), ResponseHeadLines::Added::NotInAHead);  // a trailer
  EXPECT_EQ(head.head(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
}

TEST(HttpResponseHead, AGatheredHeadIsBounded) {
  ResponseHeadLines head;
  ASSERT_TRUE(head.add("HTTP/1.1 200 OK\r\n"));
  const std::string line = "X-Long: " + std::string(1024, 'l') + "\r\n";
  std::expected<ResponseHeadLines::Added, std::string> added = ResponseHeadLines::Added::Header;
  for (std::size_t sent = 0; added && sent <= MAX_RESPONSE_HEAD_BYTES; sent += line.size()) added = head.add(line);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), HEAD_TOO_LARGE_TEXT);
}

}  // namespace
}  // namespace vyre
