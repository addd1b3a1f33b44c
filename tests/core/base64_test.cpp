/*
 * Checks base64 encoding and decoding against the standard padded alphabet, and that decoding
 * refuses any text that is not whole padded groups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::bytes_of;

TEST(Base64, MatchesStandardAlphabetWithPadding) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes_of(c.bytes)), c.text);
    EXPECT_EQ(base64_decode(c.text), std::string(c.bytes)) << c.text;
  }
}

TEST(Base64, DecodeRefusesAnythingButWholePaddedText) {
  // Missing or extra padding, whitespace, padding inside a group, characters outside the alphabet,
  // and text after padding all fail.
  for (const std::string_view text : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm=v", "=Zm9", "Zm9v====", "Z===", "Zm9*",
                                      "Zg==Zg=="}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

}  // namespace
}  // namespace vyre
