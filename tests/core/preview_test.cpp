#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/preview.hpp"

namespace vyre {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PreviewBudget, ClampsToLimits) {
  EXPECT_EQ(preview_budget(0), 1024u);
  EXPECT_EQ(preview_budget(1024), 1024u);
  EXPECT_EQ(preview_budget(2'000'000), 2'000'000u);
  EXPECT_EQ(preview_budget(0x1800001), 0x1800000u);
  EXPECT_EQ(preview_budget(UINT64_MAX), 0x1800000u);
}

TEST(PreviewClassify, ImagesByExtensionWhateverTheBytes) {
  auto png = classify_preview(bytes_of("\x89PNG"), std::string("png"), 4);
  EXPECT_EQ(png, (PreviewResult{"image", "", "data:image/png;base64,iVBORw==", 4, false}));
  auto svg = classify_preview(bytes_of("abcde"), std::string("svg"), 9);
  EXPECT_EQ(svg.dataUrl, "data:image/svg+xml;base64,YWJjZGU=");
  EXPECT_TRUE(svg.truncated);
  auto empty = classify_preview({}, std::string("png"), 0);
  EXPECT_EQ(empty.dataUrl, "data:image/png;base64,");
  EXPECT_FALSE(empty.truncated);
  EXPECT_EQ(preview_mime_type("jpeg"), "image/jpeg");
  EXPECT_EQ(preview_mime_type("JPG"), std::nullopt);  // callers lower-case first
  EXPECT_EQ(preview_mime_type("gz"), std::nullopt);
}

TEST(PreviewClassify, TextOrBinaryByUtf8AndControlCharacters) {
  struct Case {
    std::string bytes;
    std::uint64_t size;
    const char* kind;
    bool truncated;
  };
  const std::string late_nul = std::string(4096, 'a') + std::string(1, '\0');
  const std::string early_nul = std::string(4095, 'a') + std::string(1, '\0');
  const std::string late_nul_wide = [] {  // 4096 two-byte characters, then a control
    std::string s;
    for (int i = 0; i < 4096; ++i) s += "\xc3\xa9";
    return s + "\x01";
  }();
  const std::vector<Case> cases = {
      {"", 0, "text", false},
      {"hello\tworld\r\n", 13, "text", false},
      {"\xe4\xb8\xad\xe6\x96\x87", 600, "text", true},
      {"\xe4\xb8\xad\xe6\x96", 600, "binary", false},  // cut inside a character
      {"bell\x07", 5, "binary", false},
      {"c1 \xc2\x85", 5, "binary", false},              // U+0085 is a C1 control
      {"del \x7f", 5, "binary", false},
      {"\xc0\xaf", 2, "binary", false},                  // overlong form
      {"\xed\xa0\x80", 3, "binary", false},              // surrogate
      {late_nul, late_nul.size(), "text", false},
      {early_nul, early_nul.size(), "binary", false},
      {late_nul_wide, late_nul_wide.size(), "text", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    auto got = classify_preview(bytes_of(c.bytes), std::string("txt"), c.size);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.truncated, c.truncated);
    EXPECT_EQ(got.text, got.kind == "text" ? c.bytes : "");
    EXPECT_TRUE(got.dataUrl.empty());
  }
  EXPECT_EQ(classify_preview(bytes_of("plain"), std::nullopt, 5).kind, "text");
}

TEST(Base64, MatchesStandardAlphabetWithPadding) {
  EXPECT_EQ(base64_encode(bytes_of("")), "");
  EXPECT_EQ(base64_encode(bytes_of("f")), "Zg==");
  EXPECT_EQ(base64_encode(bytes_of("fo")), "Zm8=");
  EXPECT_EQ(base64_encode(bytes_of("foo")), "Zm9v");
  EXPECT_EQ(base64_encode(bytes_of("\xfb\xff")), "+/8=");
}

}  // namespace
}  // namespace vyre
