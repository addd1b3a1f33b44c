/*
 * Exercises the manifest editing operations on a fresh test vault per test: making folder chains,
 * renaming or moving entries and whole subtrees, and deleting subtrees together with their slots.
 * Most tests seed the entry list through add, which changes only memory. They then check the
 * resulting paths in list order, the manifest generation that counts saves, and the exact error
 * kind and detail. fail_writes_after makes later writes fail, which lets tests confirm that a
 * failed index save leaves both memory and disk as before, until allow lets writes through again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/entry_changes.hpp"
#include "core/import.hpp"
#include "core/wall_clock.hpp"
#include "transfer_fixtures.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> paths_of(const Vault& vault) {
  std::vector<std::string> out;
  for (const auto& entry : vault.manifest.e) out.push_back(entry.p);
  return out;
}

class EntryChangesTest : public ::testing::Test {
 protected:
  void add(std::string p, bool folder) {
    // Entries added here are never saved. Files get size 3 and folders 0, and mt = 1 marks them as
    // untouched so later checks can tell which entries a rename rewrote.
    vault.manifest.e.push_back(Entry{.p = std::move(p), .d = folder, .s = folder ? 0u : 3u, .mt = 1});
  }
  static void expect_error(const VaultError& error, VaultErrorKind kind, std::string_view detail) {
    EXPECT_EQ(error.kind, kind);
    EXPECT_EQ(error.detail, detail);
  }
  // Imports one small file and returns its slot.
  std::uint32_t import_small(const std::string& name) {
    test::write_file(dir / "src" / name, test::pattern(100));
    auto added = import_file(vault, dir / "src" / name, "");
    EXPECT_TRUE(added) << format_vault_error(added.error());
    // Returns the slot of the first chunk reference, and at() throws instead of reading out of
    // range if the import stored no chunks.
    return test::find_entry(vault, name)->c.at(0).i;
  }
  std::vector<std::uint8_t> slot_bytes(std::uint32_t slot) {
    auto raw = test::read_file_bytes(vault.path);
    // The slot lies at data_offset + slot × SLOT_SIZE in the file, so slot 2, for example, starts
    // two whole slots past data_offset.
    auto at = raw.begin() + static_cast<std::ptrdiff_t>(vault.data_offset + slot * SLOT_SIZE);
    return {at, at + static_cast<std::ptrdiff_t>(SLOT_SIZE)};
  }

  // dir is declared before vault so the folder exists when the vault is created in it. Because
  // members are destroyed in reverse order, the vault is closed before the folder is removed.
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
};

TEST_F(EntryChangesTest, EnsureFolderPathAppendsMissingFoldersAndSavesOnce) {
  const auto generation = vault.manifest.g;
  // Three missing levels are appended parent first but saved once, so the generation rises by
  // exactly one.
  ASSERT_TRUE(ensure_folder_path(vault, "a/b/c"));
  EXPECT_EQ(paths_of(vault), (std::vector<std::string>{"a", "a/b", "a/b/c"}));
  EXPECT_EQ(vault.manifest.g, generation + 1);
  for (const auto& entry : vault.manifest.e) EXPECT_TRUE(entry.d && entry.s == 0 && entry.mt > 0);

  ASSERT_TRUE(ensure_folder_path(vault, "/a/b/"));  // exists: nothing written
  EXPECT_EQ(vault.manifest.g, generation + 1);
  ASSERT_TRUE(ensure_folder_path(vault, "A"));      // names compare exactly
  EXPECT_EQ(vault.manifest.e.back().p, "A");
}

TEST_F(EntryChangesTest, EnsureFolderPathRefusesFilesInTheWayAndTheEntryLimit) {
  add("f", false);
  // A file where a folder should be is refused both as a parent on the way and as the final name.
  expect_error(ensure_folder_path(vault, "f/x").error(), VaultErrorKind::Exists, "同名文件已存在：f");
  expect_error(ensure_folder_path(vault, "f").error(), VaultErrorKind::Exists, "同名文件已存在：f");

  while (vault.manifest.e.size() < 11999) add("e" + std::to_string(vault.manifest.e.size()), false);
  auto full = ensure_folder_path(vault, "x/y");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, VaultErrorKind::TooManyEntries);
  EXPECT_EQ(vault.manifest.e.back().p, "x");  // appended before the limit, not yet saved
}

TEST_F(EntryChangesTest, CreateFolderAtAnswersThePathAsFormed) {
  add("docs", true);
  // An empty name creates nothing and returns the parent with a trailing slash, or the empty
  // string at the root, so only docs/new is added.
  EXPECT_EQ(create_folder_at(vault, "", ""), "");
  EXPECT_EQ(create_folder_at(vault, "docs", ""), "docs/");
  EXPECT_EQ(create_folder_at(vault, "docs", "new"), "docs/new");
  EXPECT_EQ(paths_of(vault), (std::vector<std::string>{"docs", "docs/new"}));
}

TEST_F(EntryChangesTest, RenameChecksInOrder) {
  add("docs", true);
  add("docs/a.txt", false);
  add("docs/sub", true);
  add("a.txt", false);
  add("top", true);
  struct Case {
    const char* path;
    const char* new_name;
    VaultErrorKind kind;
    const char* detail;
  };
  // The new name is read relative to the entry's parent. docs/a.txt with nope/b.txt targets
  // docs/nope/b.txt, and with an empty name it targets docs itself, which exists. At the root an
  // empty name is an empty path instead. A change of letter case only, or the same name, counts as
  // an existing target.
  const std::vector<Case> refused = {
      {"a.txt", "A.TXT", VaultErrorKind::Exists, "目标已存在：A.TXT"},
      {"a.txt", "a.txt", VaultErrorKind::Exists, "目标已存在：a.txt"},
      {"docs/a.txt", "nope/b.txt", VaultErrorKind::NotFound, "上级目录不存在：docs/nope"},
      {"docs/a.txt", "", VaultErrorKind::Exists, "目标已存在：docs"},
      {"a.txt", "", VaultErrorKind::InvalidPath, "路径不能为空"},
      {"a.txt", "..", VaultErrorKind::InvalidPath, "路径不允许包含 .."},
      {"top", "top/inner", VaultErrorKind::InvalidPath, "不能移动到自身或其子目录"},
      {"missing", "x", VaultErrorKind::NotFound, "missing"},
  };
  const auto before = vault.manifest.e;
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.path) + " -> " + c.new_name);
    auto result = rename_entry_tree(vault, c.path, c.new_name);
    ASSERT_FALSE(result);
    expect_error(result.error(), c.kind, c.detail);
  }
  // None of the refused renames may leave any change in memory.
  EXPECT_EQ(vault.manifest.e, before);

  EXPECT_EQ(rename_entry_tree(vault, "docs/a.txt", "b.txt"), "docs/b.txt");
  EXPECT_EQ(rename_entry_tree(vault, "docs/b.txt", "sub/c.txt"), "docs/sub/c.txt");
  EXPECT_EQ(rename_entry_tree(vault, "docs\\sub\\c.txt", "d.txt"), "d.txt");  // only '/' forms the parent
  // Each renamed file keeps its list position, so d.txt sits where docs/a.txt was.
  EXPECT_EQ(paths_of(vault), (std::vector<std::string>{"docs", "d.txt", "docs/sub", "a.txt", "top"}));
}

TEST_F(EntryChangesTest, RenameMovesAFolderSubtreeInPlace) {
  add("docs", true);
  add("docs/x.txt", false);
  add("docs2/z.txt", false);
  add("docs/sub", true);
  add("docs/sub/y.txt", false);
  EXPECT_EQ(rename_entry_tree(vault, "docs", "archive"), "archive");
  // docs2/z.txt shares the prefix docs but is not under docs/, so it is neither moved nor given a
  // new mt.
  EXPECT_EQ(paths_of(vault), (std::vector<std::string>{"archive", "archive/x.txt", "docs2/z.txt",
                                                       "archive/sub", "archive/sub/y.txt"}));
  for (std::size_t k : {0u, 1u, 3u, 4u}) EXPECT_GT(vault.manifest.e[k].mt, 1);
  EXPECT_EQ(vault.manifest.e[2].mt, 1);
}

TEST_F(EntryChangesTest, FailedSaveUndoesRenameInMemory) {
  add("a.txt", false);
  ASSERT_TRUE(ensure_folder_path(vault, "docs"));
  test::fail_writes_after(vault, 0);
  auto result = rename_entry_tree(vault, "docs", "other");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, VaultErrorKind::Io);
  // docs was made and saved before writes began failing, and it is back under its old name.
  EXPECT_EQ(paths_of(vault), (std::vector<std::string>{"a.txt", "docs"}));
}

TEST_F(EntryChangesTest, DeleteRemovesSubtreeThenWipesAndFreesItsSlots) {
  const std::uint32_t slot = import_small("keep.txt");
  ASSERT_TRUE(ensure_folder_path(vault, "docs/sub"));
  test::write_file(dir / "src" / "docs" / "a.txt", test::pattern(200000));
  test::write_file(dir / "src" / "docs" / "b.txt", test::pattern(10));
  test::write_file(dir / "src" / "docs" / "sub" / "c.txt", test::pattern(10));
  ASSERT_TRUE(import_sources(vault, {(dir / "src" / "docs").string()}, "docs"));
  std::vector<std::uint32_t> slots;
  for (const auto& entry : vault.manifest.e) {
    if (entry.p.starts_with("docs/")) {
      for (const auto& ref : entry.c) slots.push_back(ref.i);
    }
  }
  // The three imported files carry four chunk references between them, so at least one of them
  // spans more than one slot.
  ASSERT_EQ(slots.size(), 4u);
  const auto sealed = slot_bytes(slots[0]);

  // Five entries go: docs, docs/sub and the three files, whose slots are then freed.
  EXPECT_EQ(delete_entry_tree(vault, "docs"), 5u);
  EXPECT_EQ(paths_of(vault), (std::vector<std::string>{"keep.txt"}));
  for (std::uint32_t s : slots) EXPECT_EQ(vault.slot_map[s], 0) << s;
  const auto wiped = slot_bytes(slots[0]);
  // The freed slot is overwritten as well as marked free, since its bytes differ from both the
  // sealed chunk and all zeros.
  EXPECT_NE(wiped, sealed);
  EXPECT_NE(wiped, std::vector<std::uint8_t>(SLOT_SIZE, 0));
  EXPECT_EQ(vault.slot_map[slot], 1);
  EXPECT_EQ(delete_entry_tree(vault, "keep.txt"), 1u);

  for (const char* root : {"", "/", "."}) {
    // Empty, slash and dot all name the root and are refused.
    expect_error(delete_entry_tree(vault, root).error(), VaultErrorKind::InvalidPath, "不能删除根目录");
  }
  expect_error(delete_entry_tree(vault, "gone").error(), VaultErrorKind::NotFound, "gone");
}

TEST_F(EntryChangesTest, FailedSaveAfterDeleteRestoresWhatIsOnDisk) {
  const std::uint32_t slot = import_small("a.txt");
  const auto sealed = slot_bytes(slot);
  auto& failing = test::fail_writes_after(vault, 0);

  auto result = delete_entry_tree(vault, "a.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, VaultErrorKind::Io);
  // The entry, its slot mark and its sealed bytes are all as before, and the file still decrypts,
  // so nothing was wiped before the save failed.
  EXPECT_EQ(paths_of(vault), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(vault.slot_map[slot], 1);
  EXPECT_EQ(slot_bytes(slot), sealed);
  EXPECT_EQ(test::decrypt_entry(vault, *test::find_entry(vault, "a.txt")), test::pattern(100));

  // The next change saves an index that still holds the file.
  failing.allow(1000);
  ASSERT_TRUE(ensure_folder_path(vault, "later"));
  EXPECT_EQ(paths_of(vault), (std::vector<std::string>{"a.txt", "later"}));
}

TEST(EntryHelpers, ParentIsFolderAndClock) {
  const std::vector<Entry> entries = {Entry{.p = "docs", .d = true}, Entry{.p = "file", .d = false}};
  // A path with no slash sits under the root and passes. The other paths need their parent entry
  // to exist and to be a folder.
  EXPECT_TRUE(parent_is_folder(entries, "top"));
  EXPECT_TRUE(parent_is_folder(entries, "docs/x"));
  EXPECT_FALSE(parent_is_folder(entries, "file/x"));
  EXPECT_FALSE(parent_is_folder(entries, "missing/x"));

  std::vector<Entry> list = {Entry{.p = "a"}, Entry{.p = "b"}, Entry{.p = "a"}, Entry{.p = "c"}};
  // remove_entry drops every entry with the given path, both a entries here, and keeps the rest in
  // their order.
  remove_entry(list, "a");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].p, "b");
  EXPECT_EQ(list[1].p, "c");

  // A value above 1.6e12 shows the clock counts milliseconds since the Unix epoch, because a count
  // of seconds would be about a thousand times smaller.
  EXPECT_GT(now_unix_ms(), 1'600'000'000'000);
}

}  // namespace
}  // namespace vyre
