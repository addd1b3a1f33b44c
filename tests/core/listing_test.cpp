/*
 * Exercises list_directory, which turns a flat entry list into the sorted direct children of one
 * folder or a typed error, and folder_stats, which sums sizes and counts entries beneath a prefix.
 * The helpers build entries and pull out row names so tests can compare whole orderings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/listing.hpp"

namespace vyre {
namespace {

Entry file(std::string p, std::uint64_t s = 1, std::int64_t mt = 7) {
  return Entry{.p = std::move(p), .d = false, .s = s, .mt = mt};
}
Entry folder(std::string p, std::uint64_t s = 0) {
  return Entry{.p = std::move(p), .d = true, .s = s, .mt = 9};
}

std::vector<std::string> names(const std::vector<DirItem>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.name);
  return out;
}

// Folders come before files, and names compare by lower-cased bytes. So "report.txt" and
// "Report.TXT" tie and keep their entry order, and the multibyte name sorts last because its first
// byte exceeds every ASCII letter.
TEST(ListDirectory, OrdersFoldersFirstThenLowerCasedBytesKeepingEntryOrder) {
  const std::vector<Entry> entries = {
      file("gamma"),  file("Beta"),       file("\xc3\xa9t\xc3\xa9"), folder("Zeta"), file("alpha"),
      file("ab"),     file("report.txt"), file("a"),                 file("Report.TXT"), folder("docs"),
      file("z"),
  };
  auto rows = list_directory(entries, "");
  ASSERT_TRUE(rows);
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"docs", "Zeta", "a", "ab", "alpha", "Beta",
                                                    "gamma", "report.txt", "Report.TXT", "z",
                                                    "\xc3\xa9t\xc3\xa9"}));
}

TEST(ListDirectory, ListsDirectChildrenWithTheirFields) {
  const std::vector<Entry> entries = {folder("docs"), file("docs/x.txt", 42, 1234),
                                      folder("docs/a", 99), file("docs/a/b.txt"), file("docs2/z.txt"),
                                      file("top")};
  // Every spelling names the same folder. "docs/a/b.txt" is a grandchild and "docs2/z.txt" only
  // shares a prefix, so two rows remain.
  for (const char* spelling : {"docs", "/docs/", "docs\\", "./docs"}) {
    auto rows = list_directory(entries, spelling);
    ASSERT_TRUE(rows) << spelling;
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], (DirItem{"a", "docs/a", true, 0, 9}));  // folder size shows 0
    EXPECT_EQ((*rows)[1], (DirItem{"x.txt", "docs/x.txt", false, 42, 1234}));
  }
}

TEST(ListDirectory, ReportsBadFolders) {
  const std::vector<Entry> entries = {folder("docs"), file("docs/x.txt")};
  EXPECT_TRUE(list_directory(std::vector<Entry>{}, "")->empty());

  auto missing = list_directory(entries, "/nope//here/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, VaultErrorKind::NotFound);
  // The detail carries the normalised path, with outer and doubled slashes removed.
  EXPECT_EQ(missing.error().detail, "nope/here");

  auto not_dir = list_directory(entries, "docs/x.txt");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().kind, VaultErrorKind::InvalidPath);
  EXPECT_EQ(not_dir.error().detail, "不是目录");

  auto dots = list_directory(entries, "docs/../docs");
  ASSERT_FALSE(dots);
  EXPECT_EQ(dots.error().detail, "路径不允许包含 ..");
}

TEST(FolderStats, CountsEverythingBelowTheTrimmedPrefix) {
  const std::vector<Entry> entries = {folder("docs"),         file("docs/x.txt", 10),
                                      folder("docs/sub", 500), file("docs/sub/y.txt", 5),
                                      file("docs2/z.txt", 100), file("top", 1000)};
  using Stats = std::pair<std::uint64_t, std::uint64_t>;
  // Folder sizes are skipped but folders are counted: 10 + 5 + 100 + 1000 = 1115 over 6 entries.
  // Under "docs" the total is 10 + 5 over its 3 descendants, and the folder itself is excluded.
  EXPECT_EQ(folder_stats(entries, ""), (Stats{1115, 6}));
  EXPECT_EQ(folder_stats(entries, "/"), (Stats{1115, 6}));
  EXPECT_EQ(folder_stats(entries, "docs"), (Stats{15, 3}));
  EXPECT_EQ(folder_stats(entries, "//docs//"), (Stats{15, 3}));
  // Only forward slashes are trimmed here, so "docs\\" matches nothing, and a file such as "top"
  // has no descendants.
  EXPECT_EQ(folder_stats(entries, "docs\\"), (Stats{0, 0}));
  EXPECT_EQ(folder_stats(entries, "top"), (Stats{0, 0}));
  EXPECT_EQ(folder_stats(entries, "missing"), (Stats{0, 0}));
}

}  // namespace
}  // namespace vyre
