#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/export.hpp"
#include "core/entry_changes.hpp"
#include "core/export_pipeline.hpp"
#include "core/import.hpp"
#include "core/index_copies.hpp"
#include "folding_output.hpp"
#include "swapping_output.hpp"
#include "transfer_fixtures.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;
using test::pattern;
using test::TempDir;
using test::write_file;
using test::write_text;

std::vector<std::string> listing_of(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.push_back(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
  }
  std::ranges::sort(out);
  return out;
}

using test::text_of;

// Everything below `root` with its content; links are listed as links, never followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[name + "/"] = "";
    } else {
      out[name] = text_of(it->path());
    }
  }
  return out;
}

// A damaged chunk fails the export with the integrity text, or with the workers' when the
// calling thread sees them end before it sees why.
void expect_damaged_chunk_failure(const VaultResult<void>& result) {
  ASSERT_FALSE(result);
  const bool integrity =
      result.error().kind == VaultErrorKind::Integrity && result.error().detail == "数据块解密失败";
  const bool workers_gone =
      result.error().kind == VaultErrorKind::Internal && result.error().detail == "解密线程退出";
  EXPECT_TRUE(integrity || workers_gone) << format_vault_error(result.error());
}

class ExportTest : public ::testing::Test {
 protected:
  void import(const std::vector<fs::path>& sources, std::string_view dest = "") {
    std::vector<std::string> texts;
    for (const auto& p : sources) texts.push_back(p.string());
    auto result = import_sources(vault, texts, dest);
    ASSERT_TRUE(result) << format_vault_error(result.error());
  }

  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  fs::path out = dir / "out";
};

TEST_F(ExportTest, FilesRoundTripByteForByte) {
  const std::vector<std::size_t> sizes = {0, 1, 131072, 131073, 262144, 40 * 131072 + 17};
  std::vector<std::string> selection;
  for (std::size_t size : sizes) {
    const std::string name = "f" + std::to_string(size) + ".bin";
    write_file(dir / "src" / name, pattern(size, static_cast<std::uint8_t>(size)));
    import({dir / "src" / name});
    selection.push_back(name);
  }
  auto count = export_selection(vault, selection, out.string());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, sizes.size());
  for (std::size_t size : sizes) {
    EXPECT_EQ(test::read_file_bytes(out / ("f" + std::to_string(size) + ".bin")),
              pattern(size, static_cast<std::uint8_t>(size)))
        << size;
  }
  EXPECT_EQ(listing_of(out).size(), sizes.size());  // no temporary file left behind
}

TEST(ExportWindow, FileLongerThanTheReorderWindowRoundTrips) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre", {.size_mb = 48});
  const std::size_t size = (EXPORT_REORDER_WINDOW * 2 + 3) * CHUNK_SIZE + 5;
  write_file(dir / "big.bin", pattern(size));
  ASSERT_TRUE(import_file(vault, dir / "big.bin", ""));
  ASSERT_TRUE(export_file(vault, "big.bin", dir / "out.bin"));
  EXPECT_EQ(test::read_file_bytes(dir / "out.bin"), pattern(size));
}

TEST_F(ExportTest, FoldersBecomeTreesAndSelectedFilesTakeFreeNames) {
  write_text(dir / "src" / "docs" / "a.txt", "A");
  write_text(dir / "src" / "docs" / "sub" / "b.txt", "B");
  write_text(dir / "src" / "report.pdf", "R");
  write_text(dir / "more" / "notes", "N");
  import({dir / "src", dir / "more" / "notes"});
  ASSERT_TRUE(ensure_folder_path(vault, "docs/empty/deeper"));
  fs::create_directories(out / "notes");
  write_text(out / "docs" / "a.txt", "old and longer");

  auto count = export_selection(vault, {"docs", "report.pdf", "report.pdf", "notes"}, out.string());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 5u);
  EXPECT_EQ(listing_of(out),
            (std::vector<std::string>{"docs/", "docs/a.txt", "docs/empty/", "docs/empty/deeper/",
                                      "docs/sub/", "docs/sub/b.txt", "notes (2)", "notes/",
                                      "report (2).pdf", "report.pdf"}));
  EXPECT_EQ(text_of(out / "docs" / "a.txt"), "A");  // files inside a folder are overwritten
}

TEST_F(ExportTest, ReportsErrorsWithTheirTexts) {
  write_text(dir / "src" / "a.txt", "A");
  import({dir / "src" / "a.txt"});

  auto empty = export_selection(vault, {}, (out / "new").string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
  EXPECT_TRUE(fs::is_directory(out / "new"));

  write_text(dir / "blocker", "x");
  auto blocked = export_selection(vault, {"a.txt"}, (dir / "blocker" / "sub").string());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("目标目录不可写：")) << blocked.error();

  auto missing = export_selection(vault, {"a.txt", "nope.txt"}, out.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "路径不存在：nope.txt");
  EXPECT_TRUE(fs::exists(out / "a.txt"));  // the earlier selection stays
  EXPECT_FALSE(fs::exists(out / "nope.txt"));

  for (const char* root : {"", "/", "."}) {
    auto refused = export_selection(vault, {root}, out.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "路径非法：路径不能为空");
  }
}

TEST_F(ExportTest, NamesOneFileOnTheHostNeverReplaceWhatThisRunWrote) {
  struct Case {
    const char* folder;
    const char* earlier;  // exported first: folders are walked from the last listed one
    const char* later;
    const char* host;  // the one host file both lead to
  };
  const Case cases[] = {
      {"fold", "fold/\xCF\x82.txt", "fold/\xCF\x83.txt", "fold/\xCF\x83.txt"},  // ς, σ
      {"norm", "norm/e\xCC\x81.txt", "norm/\xC3\xA9.txt", "norm/\xC3\xA9.txt"},  // e + ◌́, é
      {"deep", "deep/\xCF\x83/x.txt", "deep/\xCF\x82/x.txt", "deep/\xCF\x83/x.txt"},
  };
  for (const Case& c : cases) {
    write_text(dir / "src" / c.earlier, "earlier");
    write_text(dir / "src" / c.later, "later");
  }
  import({dir / "src"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path dest = dir / ("out-" + std::string(c.folder));
    test::FoldingOutput folding;
    auto result = export_selection(vault, {c.folder}, dest.string(), &folding);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "路径已存在：" + std::string(c.later) + " 与本次导出的 " + c.earlier +
                                  " 在目标目录中是同一个文件");
    EXPECT_EQ(text_of(dest / c.host), "earlier");
  }

  // The same host path written again still replaces what it wrote: a folder selected twice, and
  // two selected folders of one name.
  write_text(dir / "more" / "a" / "docs" / "x.txt", "from a");
  write_text(dir / "more" / "b" / "docs" / "x.txt", "from b");
  import({dir / "more"});
  test::FoldingOutput folding;
  auto merged = export_selection(vault, {"a/docs", "b/docs", "a/docs", "b/docs"}, out.string(), &folding);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, 4u);
  EXPECT_EQ(text_of(out / "docs" / "x.txt"), "from b");
  EXPECT_EQ(listing_of(out), (std::vector<std::string>{"docs/", "docs/x.txt"}));
}

TEST_F(ExportTest, GivesUpWhenEveryNumberedHostNameIsTaken) {
  write_text(dir / "src" / "x.txt", "X");
  import({dir / "src" / "x.txt"});
  fs::create_directories(out);
  write_text(out / "x.txt", "");
  for (int n = 2; n <= 997; ++n) write_text(out / numbered_name("x.txt", n), "");
  auto last = export_selection(vault, {"x.txt"}, out.string());
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(text_of(out / "x (998).txt"), "X");
  auto refused = export_selection(vault, {"x.txt"}, out.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "目标目录同名文件过多");
}

TEST_F(ExportTest, NeverWritesThroughLinksOrOutsideTheDestination) {
  write_text(dir / "src" / "docs" / "x.txt", "secret");
  write_text(dir / "src" / "docs" / "sub" / "y.txt", "more");
  write_text(dir / "src" / "report.txt", "report");
  import({dir / "src"});
  const fs::path outside = dir / "outside";
  write_text(outside / "victim.txt", "untouched");
  fs::create_directories(out / "docs");
  fs::create_symlink(outside / "victim.txt", out / "report.txt");
  fs::create_symlink(outside / "victim.txt", out / "docs" / "x.txt");

  auto count = export_selection(vault, {"report.txt", "docs"}, out.string());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(text_of(outside / "victim.txt"), "untouched");
  EXPECT_EQ(text_of(out / "report (2).txt"), "report");  // a link counts as a taken name
  EXPECT_FALSE(fs::is_symlink(out / "docs" / "x.txt"));   // the link itself was replaced
  EXPECT_EQ(text_of(out / "docs" / "x.txt"), "secret");

  // A link where a sub-folder belongs is refused, not entered.
  fs::remove_all(out / "docs" / "sub");
  fs::create_directory_symlink(outside, out / "docs" / "sub");
  auto refused = export_selection(vault, {"docs"}, out.string());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(outside / "y.txt"));

  // Entry paths that escape their folder (a damaged or foreign index) never become host names.
  vault.manifest.e.push_back(Entry{.p = "docs/..", .d = false});
  auto crafted = export_selection(vault, {"docs"}, (dir / "out2").string());
  ASSERT_FALSE(crafted);
  EXPECT_TRUE(crafted.error().starts_with("容器格式错误：")) << crafted.error();
  auto dotted = export_selection(vault, {"../evil"}, (dir / "out2").string());
  ASSERT_FALSE(dotted);
  EXPECT_EQ(dotted.error(), "路径非法：路径不允许包含 ..");
}

TEST_F(ExportTest, FolderSwappedForALinkMidExportIsNeverWrittenThrough) {
  const std::vector<std::string> files = {"a.txt", "sub/b.txt", "sub/c.txt", "sub/deeper/d.txt"};
  for (const auto& name : files) write_text(dir / "src" / "docs" / name, "new " + name);
  import({dir / "src"});
  // A victim at every place below a swapped folder that the export writes to.
  const fs::path outside = dir / "outside";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "deeper/d.txt", "sub/b.txt", "sub/c.txt",
                           "sub/deeper/d.txt"}) {
    write_text(outside / name, "victim");
  }
  const auto untouched = snapshot(outside);

  test::SwappingOutput calm;
  auto whole = export_selection(vault, {"docs"}, (dir / "calm").string(), &calm);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(*whole, files.size());

  int run = 0;
  for (const char* swapped : {"docs", "docs/sub", "docs/sub/deeper"}) {
    for (std::uint64_t at = 1; at <= calm.steps; ++at) {
      SCOPED_TRACE(std::string(swapped) + " swapped after step " + std::to_string(at));
      const fs::path dest = dir / ("out" + std::to_string(++run));
      const fs::path moved = dir / ("moved" + std::to_string(run));
      test::SwappingOutput output;
      output.at = at;
      output.change = [&] {
        std::error_code ec;
        fs::rename(dest / swapped, moved, ec);
        fs::create_directory_symlink(outside, dest / swapped, ec);
      };
      auto result = export_selection(vault, {"docs"}, dest.string(), &output);
      EXPECT_EQ(snapshot(outside), untouched);
      if (result) {
        // Whatever was written went into the folders held open, wherever they are now.
        std::size_t written = 0;
        for (const auto& tree : {snapshot(dest), snapshot(moved)}) {
          for (const auto& [name, text] : tree) written += text.starts_with("new ") ? 1 : 0;
        }
        EXPECT_EQ(written, files.size());
      }
    }
  }
}

TEST(CraftedIndex, PathOutsideTheStoredFormIsRefusedOnOpen) {
  TempDir dir;
  const fs::path path = dir / "v.vyre";
  {
    Vault vault = test::make_test_vault(path);
    vault.manifest.e.push_back(Entry{.p = "docs", .d = true});
    vault.manifest.e.push_back(Entry{.p = "docs/../../evil.txt", .d = false});
    ASSERT_TRUE(save_index(vault));
  }
  auto reopened = unlock_container(path, test::TEST_PASSWORD, std::nullopt);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().kind, VaultErrorKind::Format);
  EXPECT_EQ(format_vault_error(reopened.error()), "容器格式错误：索引含非法路径：docs/../../evil.txt");
}

TEST_F(ExportTest, DamagedChunkFailsWithoutHangingOrDestroyingTheOldFile) {
  const std::size_t size = 20 * 131072;
  write_file(dir / "src" / "big.bin", pattern(size));
  write_file(dir / "src" / "one.bin", pattern(1000));
  import({dir / "src" / "big.bin", dir / "src" / "one.bin"});
  const Entry& big = *test::find_entry(vault, "big.bin");
  const Entry& one = *test::find_entry(vault, "one.bin");
  test::flip_bit(vault.path, vault.data_offset + big.c[7].i * SLOT_SIZE + 100);
  test::flip_bit(vault.path, vault.data_offset + one.c[0].i * SLOT_SIZE + 3);
  write_text(out / "big.bin", "earlier content");
  write_text(out / "one.bin", "earlier one");

  for (const char* name : {"big.bin", "one.bin"}) {
    SCOPED_TRACE(name);
    auto result = export_file(vault, name, out / name);
    expect_damaged_chunk_failure(result);
  }
  EXPECT_EQ(text_of(out / "big.bin"), "earlier content");
  EXPECT_EQ(text_of(out / "one.bin"), "earlier one");
  EXPECT_EQ(listing_of(out).size(), 2u);
}

// Workers take chunks a batch at a time: a damaged chunk inside a later batch, or in the short
// last one, stops the export as one in the first batch does.
TEST_F(ExportTest, DamageInsideALaterOrTheLastBatchFailsTheWholeExport) {
  const std::size_t chunks = 2 * EXPORT_BATCH + 3;
  write_file(dir / "src" / "big.bin", pattern(chunks * CHUNK_SIZE - 9));
  import({dir / "src" / "big.bin"});
  const Entry& big = *test::find_entry(vault, "big.bin");
  for (const std::size_t damaged : {EXPORT_BATCH + 2, chunks - 1}) {
    SCOPED_TRACE(damaged);
    const std::uint64_t at = vault.data_offset + big.c[damaged].i * SLOT_SIZE + 50;
    test::flip_bit(vault.path, at);
    auto result = export_file(vault, "big.bin", out / "big.bin");
    test::flip_bit(vault.path, at);
    expect_damaged_chunk_failure(result);
    EXPECT_FALSE(fs::exists(out / "big.bin"));
  }
  ASSERT_TRUE(export_file(vault, "big.bin", out / "big.bin"));
  EXPECT_EQ(test::read_file_bytes(out / "big.bin"), pattern(chunks * CHUNK_SIZE - 9));
}

TEST_F(ExportTest, ExportFileRefusesFoldersAndMissingPathsBeforeTouchingTheHost) {
  vault.manifest.e.push_back(Entry{.p = "docs", .d = true});
  write_text(out / "target", "keep");
  auto folder = export_file(vault, "docs", out / "target");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().detail, "目标是目录");
  auto missing = export_file(vault, "/missing/", out / "target");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, VaultErrorKind::NotFound);
  EXPECT_EQ(missing.error().detail, "missing");
  EXPECT_EQ(text_of(out / "target"), "keep");
}


// The open vault's own file is never replaced by an export, under any name it has now: the one it
// was opened under, a new one it was renamed to while open, a hard link, or a name it takes while
// the entry is written. The entry fails, the vault keeps every byte, and later changes still reach
// the file that opens.
TEST(ExportOntoTheOpenVault, NoNameOfTheVaultFileIsEverReplaced) {
  struct Case {
    const char* what;
    const char* vault;    // where the vault is created, below the test folder
    const char* moved;    // where it is renamed to after opening ("" : it stays)
    const char* linked;   // a hard link made to it ("" : none)
    std::uint64_t swap_at;  // the output step after which it is renamed to `moved` (0: before the export)
    const char* refused_entry;
  };
  const Case cases[] = {
      // The vault holds an old copy of itself in a folder of the same name as its own folder.
      {"exported folder holds the vault's name", "W/box/v.vyre", "", "", 0, "box/v.vyre"},
      {"renamed while open", "W/v.vyre", "W/box/a.txt", "", 0, "box/a.txt"},
      {"hard link", "W/v.vyre", "", "W/box/a.txt", 0, "box/a.txt"},
      // Renamed just after its name was checked: the commit's own check refuses it.
      {"renamed mid-export", "W/v.vyre", "W/box/a.txt", "", 4, "box/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path opened_as = dir / c.vault;
    fs::create_directories(opened_as.parent_path());
    Vault vault = test::make_test_vault(opened_as);
    write_text(dir / "src" / "box" / "a.txt", "exported a");
    write_text(dir / "src" / "box" / "v.vyre", "an old copy");
    ASSERT_TRUE(import_sources(vault, {(dir / "src").string()}, ""));

    const fs::path vault_path = *c.moved ? dir / c.moved : opened_as;
    fs::create_directories(dir / "W" / "box");
    if (*c.linked) fs::create_hard_link(opened_as, dir / c.linked);
    test::SwappingOutput output;
    output.at = c.swap_at;
    output.change = [&] { fs::rename(opened_as, vault_path); };
    const auto before = test::read_file_bytes(opened_as);
    if (*c.moved && c.swap_at == 0) fs::rename(opened_as, vault_path);

    auto result = export_selection(vault, {"box"}, (dir / "W").string(), &output);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "导出目标是当前打开的保险库文件：" + std::string(c.refused_entry));
    EXPECT_TRUE(test::read_file_bytes(vault_path) == before);
    EXPECT_EQ(fs::hard_link_count(vault_path), *c.linked ? 2u : 1u);

    ASSERT_TRUE(ensure_folder_path(vault, "after"));
    drop_vault(std::move(vault));
    Vault reopened = test::reopen_vault(vault_path);
    EXPECT_NE(test::find_entry(reopened, "after"), nullptr);
    EXPECT_NE(test::find_entry(reopened, "box/v.vyre"), nullptr);
  }
}

}  // namespace
}  // namespace vyre
