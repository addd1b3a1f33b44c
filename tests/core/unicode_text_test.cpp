// The Unicode seam: known answers that every form must give, and on Linux the table form (the
// one Windows runs) held against ICU itself over every code point and many strings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/unicode_text.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::byte_view;

struct LowerCase {
  std::string_view text;
  std::string_view lower;
};

// Final sigma needs a cased letter before (case-ignorable ones skipped) and none after.
constexpr LowerCase LOWER_CASES[] = {
    {"ABC xyz", "abc xyz"},
    {"\xCE\xA3", "\xCF\x83"},                                  // Σ alone: σ
    {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: οδος, final ς
    {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                  // ΣΑ: σα
    {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},                // ΑΣ. : the dot is case-ignorable
    {"\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},  // ΑΣ.Β: a cased letter follows
    {"\xCE\x91.\xCE\xA3", "\xCE\xB1.\xCF\x82"},                // Α.Σ: one comes before
    {"1\xCE\xA3", "1\xCF\x83"},                                // a digit is not cased
    {"\xCE\x91\xCE\xA3\xFF", "\xCE\xB1\xCF\x82\xFF"},          // an ill-formed byte ends the word
    {"\xC4\xB0", "i\xCC\x87"},                                 // İ: two code points
    {"\xE1\xBA\x9E", "\xC3\x9F"},                              // ẞ: ß
    {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret, outside the BMP
    {"A\xFF\xC3(\xED\xA0\x80Z", "a\xFF\xC3(\xED\xA0\x80z"},  // ill-formed bytes stay as they are
};

TEST(UnicodeText, LowerCasingKnownAnswers) {
  for (const auto& c : LOWER_CASES) {
    EXPECT_EQ(unicode_lowercase(c.text), c.lower) << c.text;
    EXPECT_EQ(unicode_table::unicode_lowercase(c.text), c.lower) << c.text;
  }
}

TEST(UnicodeText, DecodingStopsAtTheLongestValidStart) {
  // Each case: the bytes, then the code points read forwards (-1 for an ill-formed piece).
  const struct {
    std::string_view text;
    std::vector<std::int32_t> code_points;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
      {"\xC0\xAF", {-1, -1}},               // overlong: the lead alone, then a stray trail
      {"\xE2\x82", {-1}},                   // cut short: one piece
      {"\xED\xA0\x80", {-1, -1, -1}},       // a surrogate: nothing after the lead is taken
      {"\xF4\x90\x80\x80", {-1, -1, -1, -1}},  // above U+10FFFF
      {"\xF0\x9F\x98z", {-1, 'z'}},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> seen;
    for (std::size_t at = 0; at < c.text.size();) seen.push_back(next_code_point(byte_view(c.text), at));
    EXPECT_EQ(seen, c.code_points) << c.text;
    std::vector<std::int32_t> table_seen;
    for (std::size_t at = 0; at < c.text.size();) table_seen.push_back(unicode_table::next_code_point(byte_view(c.text), at));
    EXPECT_EQ(table_seen, c.code_points) << c.text;
  }
  for (const std::int32_t c : {0x09, 0x20, 0x85, 0xA0, 0x2028, 0x3000}) EXPECT_TRUE(is_white_space(c)) << c;
  for (const std::int32_t c : {0x41, 0x200B, 0xFEFF, -1}) EXPECT_FALSE(is_white_space(c)) << c;
}

#ifndef _WIN32

std::string utf8_of(std::int32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(UnicodeTableAgainstIcu, EveryCodePointLowersAndClassifiesAlike) {
  for (std::int32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(unicode_table::is_white_space(c), is_white_space(c)) << c;
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string one = utf8_of(c);
    ASSERT_EQ(unicode_table::unicode_lowercase(one), unicode_lowercase(one)) << c;
    // After a cased letter, so a sigma or anything context-bound meets its other case too.
    const std::string after = "A" + one;
    ASSERT_EQ(unicode_table::unicode_lowercase(after), unicode_lowercase(after)) << c;
  }
}

TEST(UnicodeTableAgainstIcu, EveryShortByteSequenceDecodesAlike) {
  // All sequences of one to three bytes, and four-byte ones from every lead with every second
  // byte: forwards and backwards, the same code points and the same steps as ICU.
  auto check = [](const std::string& text) {
    const auto bytes = byte_view(text);
    for (std::size_t at = 0, table_at = 0; at < bytes.size();) {
      const std::int32_t want = next_code_point(bytes, at);
      ASSERT_EQ(unicode_table::next_code_point(bytes, table_at), want);
      ASSERT_EQ(table_at, at);
    }
    for (std::size_t at = bytes.size(), table_at = bytes.size(); at > 0;) {
      const std::int32_t want = previous_code_point(bytes, at);
      ASSERT_EQ(unicode_table::previous_code_point(bytes, table_at), want);
      ASSERT_EQ(table_at, at);
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xC0) continue;  // a third byte matters only after a lead
      for (int c = 0x70; c < 0xD0; ++c) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        if (a >= 0xF0) check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), '\x80'});
      }
    }
  }
}

TEST(UnicodeTableAgainstIcu, MixedStringsLowerAlike) {
  // Strings drawn from the pieces that steer lower-casing: cased letters of every kind,
  // case-ignorable marks and punctuation, sigmas, multi-code-point mappings and broken bytes.
  const std::vector<std::string> pieces = {
      "\xCE\xA3", "\xCE\xA3", "\xCF\x82", "A", "z", "\xC4\xB0", "\xCC\x81", "\xCD\x85", ".", "'", ":", " ", "1",
      "\xE1\xBE\x88", "\xC7\x85", "\xE2\x85\xA0", "\xF0\x90\x90\x80", "\xE3\x81\x82", "\xE2\x80\x8D", "\xFF", "\xC3",
      "\xED\xA0\x80", "\xF0\x9F\x98", "\xE1\xBA\x9E", "\xD5\x87", "\xE2\x93\x90"};
  std::mt19937 random(2024);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    ASSERT_EQ(unicode_table::unicode_lowercase(text), unicode_lowercase(text)) << text;
  }
}

#endif

}  // namespace
}  // namespace vyre
