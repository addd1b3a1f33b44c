// The check both forms' HTTP exchanges make of an answer's head before its body is taken.
#include "app/platform/http_response_head.hpp"

#include <gtest/gtest.h>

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
      {"HTTP/2 200\r\nContent-Length: 41\r\n\r\n", std::string(HTTP2_STATUS_TEXT)},
      {"HTTP/2.0 200 OK\r\nContent-Length: 41\r\n\r\n", std::string(HTTP2_STATUS_TEXT)},
      {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(MAX_RESPONSE_HEAD_BYTES, 'l') + "\r\n\r\n",
       std::string(HEAD_TOO_LARGE_TEXT)},
  };
  for (const auto& [head, error] : cases) {
    const auto framing = check_response_head(head);
    ASSERT_FALSE(framing) << head.substr(0, 80);
    EXPECT_EQ(framing.error(), error) << head.substr(0, 80);
  }
}

}  // namespace
}  // namespace vyre
