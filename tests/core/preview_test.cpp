#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/entry_changes.hpp"
#include "core/import.hpp"
#include "core/preview.hpp"
#include "transfer_fixtures.hpp"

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

class ReadPreviewTest : public ::testing::Test {
 protected:
  void import(const std::string& name, const std::vector<std::uint8_t>& bytes, std::string_view dest = "") {
    test::write_file(dir / "src" / name, bytes);
    auto added = import_file(vault, dir / "src" / name, dest);
    ASSERT_TRUE(added) << format_vault_error(added.error());
  }

  test::TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
};

TEST_F(ReadPreviewTest, ReadsWithinTheBudgetAndClassifies) {
  ASSERT_TRUE(ensure_folder_path(vault, "docs"));
  import("Photo.JPG", bytes_of("\xff\xd8\xff"), "docs");
  std::string long_text;
  while (long_text.size() < 300000) long_text += "\xe4\xb8\xad";  // 3-byte characters
  import("long.txt", bytes_of(long_text), "docs");
  import("empty.txt", {}, "docs");

  auto photo = read_preview(vault, "docs/Photo.JPG", 0);
  ASSERT_TRUE(photo) << format_vault_error(photo.error());
  EXPECT_EQ(*photo, (PreviewResult{"image", "", "data:image/jpeg;base64,/9j/", 3, false}));

  auto cut = read_preview(vault, "docs/long.txt", 200000);  // cuts a character in the second chunk
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->kind, "binary");
  EXPECT_FALSE(cut->truncated);
  auto whole_chars = read_preview(vault, "docs/long.txt", 199998);
  ASSERT_TRUE(whole_chars);
  EXPECT_EQ(whole_chars->kind, "text");
  EXPECT_EQ(whole_chars->text, long_text.substr(0, 199998));
  EXPECT_TRUE(whole_chars->truncated);
  EXPECT_EQ(whole_chars->size, long_text.size());

  auto empty = read_preview(vault, "docs/empty.txt", 100);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (PreviewResult{"text", "", "", 0, false}));

  // Found through normalisation, but the listing rows hold normalised paths: size 0.
  auto slashed = read_preview(vault, "/docs\\long.txt", 1026);
  ASSERT_TRUE(slashed);
  EXPECT_EQ(slashed->size, 0u);
  EXPECT_FALSE(slashed->truncated);
  EXPECT_EQ(slashed->kind, "text");
  EXPECT_EQ(slashed->text.size(), 1026u);
}

TEST_F(ReadPreviewTest, ReportsErrorsInOrder) {
  ASSERT_TRUE(ensure_folder_path(vault, "docs/inner"));
  import("f.txt", bytes_of("x"), "docs");
  struct Case {
    const char* path;
    VaultErrorKind kind;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"missing/x.txt", VaultErrorKind::NotFound, "missing"},
      {"docs/f.txt/x", VaultErrorKind::InvalidPath, "不是目录"},
      {"docs/a<b", VaultErrorKind::InvalidPath, "名称含非法字符：a<b"},
      {"docs/nope.txt", VaultErrorKind::NotFound, "docs/nope.txt"},
      {"docs/inner", VaultErrorKind::InvalidPath, "目标是目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = read_preview(vault, c.path, 1024);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().detail, c.detail);
  }
}

TEST_F(ReadPreviewTest, DamagedChunkMattersOnlyWithinTheBudget) {
  import("two.txt", std::vector<std::uint8_t>(CHUNK_SIZE + 10, 'a'));
  const Entry& entry = *test::find_entry(vault, "two.txt");
  test::flip_bit(vault.path, vault.data_offset + entry.c[1].i * SLOT_SIZE + 2);
  auto within = read_preview(vault, "two.txt", CHUNK_SIZE);
  ASSERT_TRUE(within);
  EXPECT_TRUE(within->truncated);
  auto beyond = read_preview(vault, "two.txt", CHUNK_SIZE + 1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().detail, "数据块 #" + std::to_string(entry.c[1].i) + " 校验失败");
}

}  // namespace
}  // namespace vyre
