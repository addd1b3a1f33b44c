/*
 * Tests the path rules of the vault. normalize_path turns raw input into stored form (backslashes
 * to slashes, empty and "." parts dropped) or fails with InvalidPath and a specific detail.
 * path_exists_ci and CaseFoldedPaths compare paths by full Unicode lower-casing. parent_path cuts
 * at the last slash. validate_manifest_paths refuses, with a Format error, any manifest entry not
 * already in stored form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vault_path.hpp"

namespace vyre {
namespace {

struct PathCase {
  std::string raw;
  // An empty detail means the case must succeed.
  std::string normal;  // expected result when `detail` is empty
  std::string detail;  // expected InvalidPath detail
};

TEST(NormalizePath, FollowsEveryRuleInOrder) {
  // The name limit counts bytes: 180 one-byte characters pass and 181 fail, and 60 three-byte
  // Chinese characters (180 bytes) pass while one more "x" (181 bytes) fails.
  const std::string part180(180, 'x');
  const std::string part181(181, 'x');
  const std::string chinese60 = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "中";
    return s;
  }();
  // Reserved names match on the part before the first dot, ignoring case, so COM0, CONX, con1 and
  // xcon pass. Leading dots and spaces are allowed, and "a<b/c.." reports only its first bad name.
  const std::vector<PathCase> cases = {
      {"", "", ""},
      {"/", "", ""},
      {".", "", ""},
      {"./a/./b/", "a/b", ""},
      {"a\\b\\c", "a/b/c", ""},
      {"a//b", "a/b", ""},
      {"a/../b", "", "路径不允许包含 .."},
      {"..", "", "路径不允许包含 .."},
      {"...", "", "名称不能以点或空格结尾"},
      {part180, part180, ""},
      {chinese60, chinese60, ""},
      {chinese60 + "x", "", "单个名称过长"},
      {part181, "", "单个名称过长"},
      {"x<y", "", "名称含非法字符：x<y"},
      {"a:b", "", "名称含非法字符：a:b"},
      {"q?", "", "名称含非法字符：q?"},
      {"tab\there", "", "名称含非法字符：tab\there"},
      {"report.txt.", "", "名称不能以点或空格结尾"},
      {"trailing ", "", "名称不能以点或空格结尾"},
      {"   ", "", "名称不能以点或空格结尾"},
      {"Con", "", "Con 是系统保留名称"},
      {"docs/con.txt", "", "con.txt 是系统保留名称"},
      {"LPT9.tar.gz", "", "LPT9.tar.gz 是系统保留名称"},
      {"com1", "", "com1 是系统保留名称"},
      {"COM0", "COM0", ""},
      {"CONX", "CONX", ""},
      {"con1", "con1", ""},
      {"xcon", "xcon", ""},
      {".hidden", ".hidden", ""},
      {" lead", " lead", ""},
      {"a<b/c..", "", "名称含非法字符：a<b"},
      {"del\x7f", "del\x7f", ""},
      {"wide\xe3\x80\x80", "wide\xe3\x80\x80", ""},
      // A NUL wins over every other fault, wherever it is.
      {std::string("a<b/c\0d", 7), "", "路径含空字符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto got = normalize_path(c.raw);
    if (c.detail.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().detail;
      EXPECT_EQ(*got, c.normal);
    } else {
      // On an unexpected success the normalized value is printed instead of an error detail.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().kind, VaultErrorKind::InvalidPath);
      EXPECT_EQ(got.error().detail, c.detail);
    }
  }
}

TEST(NormalizePath, RefusesEveryControlAndListedCharacter) {
  // Codes 1 to 0x1F are each refused; NUL has its own message, and 0x7F passes, as the case list
  // shows.
  for (int ch = 1; ch < 0x20; ++ch) {
    EXPECT_FALSE(normalize_path(std::string("a") + static_cast<char>(ch) + "b")) << ch;
  }
  for (char ch : std::string("<>:\"|?*")) {
    EXPECT_FALSE(normalize_path(std::string("a") + ch + "b")) << ch;
  }
}

std::vector<Entry> entries_of(std::initializer_list<std::string> paths) {
  std::vector<Entry> out;
  // Only the path is set; the lookups and checks below read nothing else.
  for (const auto& p : paths) out.push_back(Entry{.p = p});
  return out;
}

TEST(PathExistsCi, IgnoresCaseWithFullUnicodeMapping) {
  const auto entries = entries_of({"docs/readme.txt", "Ärger/ΟΔΟΣ", "straße"});
  EXPECT_TRUE(path_exists_ci(entries, "Docs/Readme.TXT"));
  EXPECT_TRUE(path_exists_ci(entries, "docs/readme.txt"));
  // Final sigma: a capital sigma ending a word lower-cases to U+03C2, not U+03C3.
  EXPECT_TRUE(path_exists_ci(entries, "\xc3\xa4rger/\xce\xbf\xce\xb4\xce\xbf\xcf\x82"));
  // The stored name lower-cases to a final sigma, so the non-final form does not match.
  EXPECT_FALSE(path_exists_ci(entries, "\xc3\xa4rger/\xce\xbf\xce\xb4\xce\xbf\xcf\x83"));
  EXPECT_FALSE(path_exists_ci(entries, "STRASSE"));  // lower-casing, not case folding
  EXPECT_TRUE(path_exists_ci(entries, "STRAßE"));
  // "docs" is only a parent of a stored path, not an entry itself, so it does not match.
  EXPECT_FALSE(path_exists_ci(entries, "docs"));
  EXPECT_FALSE(path_exists_ci(entries, ""));
  EXPECT_FALSE(path_exists_ci({}, "a"));
}

TEST(PathExistsCi, OneToManyMappingCountsAsItsExpansion) {
  // U+0130 (İ) lower-cases to "i" followed by U+0307 in the root locale.
  const auto entries = entries_of({"\x69\xcc\x87stanbul"});
  EXPECT_TRUE(path_exists_ci(entries, "\xc4\xb0STANBUL"));
  // CaseFoldedPaths holds the lower-cased forms of the entries; add registers further paths.
  CaseFoldedPaths folded(entries);
  EXPECT_TRUE(folded.contains("\xc4\xb0stanbul"));
  // Without the combining dot this differs from the stored expansion.
  EXPECT_FALSE(folded.contains("istanbul"));
  folded.add("Other");
  EXPECT_TRUE(folded.contains("OTHER"));
}

TEST(ParentPath, TakesTextBeforeLastSlash) {
  EXPECT_EQ(parent_path("a/b/c"), "a/b");
  EXPECT_EQ(parent_path("c"), "");
  // A leading slash leaves an empty parent.
  EXPECT_EQ(parent_path("/c"), "");
  EXPECT_EQ(parent_path(""), "");
}

TEST(ValidateManifestPaths, RefusesAnyPathNotInStoredForm) {
  for (const std::string bad : {"", "../evil", "a/../../b", "/abs", "a\\b", "C:/x", "a//b", "a/",
                                "con", "x.", "./a"}) {
    Manifest manifest;
    // Each bad path sits beside the valid "ok", so the refusal comes from the bad path alone.
    manifest.e = entries_of({"ok", bad});
    auto checked = validate_manifest_paths(manifest);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().kind, VaultErrorKind::Format);
  }
  Manifest good;
  // Spaces, names starting with a dot and non-ASCII names are all in stored form.
  good.e = entries_of({"a", "a/b c.txt", "\xe4\xb8\xad/.env"});
  EXPECT_TRUE(validate_manifest_paths(good));
}

}  // namespace
}  // namespace vyre
