/*
 * Exercises the vault import path end to end: whole-file imports through import_sources and
 * import_file, the numbered_name rule for taken names, the folder walk in collect_source_files,
 * and the chunk sealer encrypt_file_chunks. Most tests build a fresh vault in a TempDir, write
 * source files with pattern, import them, then compare the slot map, free bytes and decrypted
 * contents, often again after reopen. Failure cases inject faults through a FaultFileSystem or the
 * ShrinkingSources wrapper and check that the slot map, cursor and entry list come back exactly as
 * they were before the failed call.
 */
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "core/chunk_store.hpp"
#include "core/import.hpp"
#include "core/import_pipeline.hpp"
#include "core/platform/file.hpp"
#include "core/vault.hpp"
#include "fault_file.hpp"
#include "transfer_fixtures.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::pattern;
using test::write_file;
// Short local aliases for the shared fixture helpers, kept constexpr so each name binds to the
// helper function itself.
constexpr auto find = test::find_entry;
constexpr auto decrypt = test::decrypt_entry;
constexpr auto reopen = test::reopen_vault;

TEST(Import, FileSizesAroundChunkBoundariesSurviveReopen) {
  TempDir dir;
  const fs::path vault_path = dir / "v.vyre";
  // Sizes at zero, one byte, and either side of one and two chunks; the test expects 131072 bytes
  // per chunk, so these need 0, 1, 1, 2 and 2 slots.
  const std::vector<std::size_t> sizes = {0, 1, 131072, 131073, 262144};
  std::vector<std::string> sources;
  for (std::size_t size : sizes) {
    const fs::path p = dir / ("f" + std::to_string(size) + ".bin");
    // Each file's fill is seeded by its own size, so a chunk placed in another file's slot would
    // fail to decrypt to the expected bytes.
    write_file(p, pattern(size, static_cast<std::uint8_t>(size)));
    sources.push_back(p.string());
  }
  {
    Vault vault = test::make_test_vault(vault_path);
    const std::uint64_t used_before = used_slot_count(vault.slot_map);
    auto result = import_sources(vault, sources, "");
    ASSERT_TRUE(result) << format_vault_error(result.error());
    EXPECT_EQ(result->files, 5u);
    EXPECT_EQ(result->bytes, 0u + 1 + 131072 + 131073 + 262144);
    EXPECT_EQ(result->added, (std::vector<std::string>{"f0.bin", "f1.bin", "f131072.bin",
                                                       "f131073.bin", "f262144.bin"}));
    // Slot growth is the sum of the per-file chunk counts: 0 + 1 + 1 + 2 + 2 = 6, so an empty file
    // takes no slot.
    EXPECT_EQ(used_slot_count(vault.slot_map) - used_before, 0u + 1 + 1 + 2 + 2);
  }
  Vault vault = reopen(vault_path);
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const Entry* entry = find(vault, "f" + std::to_string(size) + ".bin");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->d);
    EXPECT_EQ(entry->s, size);
    // Ceiling division: 131073 bytes gives (131073 + 131071) / 131072 = 2 chunks, and 0 bytes
    // gives 0.
    EXPECT_EQ(entry->c.size(), (size + CHUNK_SIZE - 1) / CHUNK_SIZE);
    EXPECT_EQ(decrypt(vault, *entry), pattern(size, static_cast<std::uint8_t>(size)));
  }
}

TEST(Import, NumberedNamesSplitAtTheLastDot) {
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 2), "README (2)");
  // The only dot is at index 0, so the part before it is empty and the number goes in front of the
  // extension.
  EXPECT_EQ(numbered_name(".env", 2), " (2).env");
  EXPECT_EQ(numbered_name("x.txt", 998), "x (998).txt");
}

TEST(Import, TakenNamesIgnoreCaseAndKind) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  write_file(dir / "src" / "report.pdf", pattern(10));
  vault.manifest.e.push_back(Entry{.p = "docs", .d = true});
  vault.manifest.e.push_back(Entry{.p = "docs/Report.PDF", .d = false});
  // Both taken names differ from the import's in some way: one in letter case, the other by being
  // a folder; both still block, so the two imports get (3) and (4).
  vault.manifest.e.push_back(Entry{.p = "docs/report (2).pdf", .d = true});
  const std::string source = (dir / "src" / "report.pdf").string();
  auto result = import_sources(vault, {source, source}, "docs");
  ASSERT_TRUE(result) << format_vault_error(result.error());
  EXPECT_EQ(result->added, (std::vector<std::string>{"docs/report (3).pdf", "docs/report (4).pdf"}));
}

TEST(Import, GivesUpAfterNumber998WithoutWritingAnything) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  write_file(dir / "x.txt", pattern(100));
  vault.manifest.e.push_back(Entry{.p = "x.txt"});
  // Fills every name from the plain one up to (997), leaving (998) as the last free number.
  for (int n = 2; n <= 997; ++n) vault.manifest.e.push_back(Entry{.p = numbered_name("x.txt", n)});
  auto last = import_file(vault, dir / "x.txt", "");
  ASSERT_TRUE(last) << format_vault_error(last.error());
  EXPECT_EQ(*last, "x (998).txt");

  const auto entries_before = vault.manifest.e.size();
  // A copy of the whole slot map, so the refused call is shown to reserve no slot at all, not just
  // to add no entry.
  const auto slots_before = vault.slot_map;
  auto refused = import_file(vault, dir / "x.txt", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, VaultErrorKind::Exists);
  EXPECT_EQ(refused.error().detail, "同名文件过多");
  EXPECT_EQ(vault.manifest.e.size(), entries_before);
  EXPECT_EQ(vault.slot_map, slots_before);
}

TEST(Import, FolderLandsBelowDestWithoutItsOwnName) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  const fs::path photos = dir / "Photos";
  write_file(photos / "a.jpg", pattern(5));
  write_file(photos / "2020" / "b.jpg", pattern(7));
  write_file(photos / "2020" / "deep" / "c.txt", pattern(9));
  fs::create_directories(photos / "empty" / "inner");
  // Both a file link and a folder link; neither shows up in the expected list, so the walk skips
  // links rather than following them.
  fs::create_symlink(photos / "a.jpg", photos / "link.jpg");
  fs::create_directory_symlink(photos / "2020", photos / "linkdir");
  vault.manifest.e.push_back(Entry{.p = "docs", .d = true});

  auto result = import_sources(vault, {photos.string()}, "docs");
  ASSERT_TRUE(result) << format_vault_error(result.error());
  auto added = result->added;
  std::ranges::sort(added);
  EXPECT_EQ(added, (std::vector<std::string>{"docs/2020/b.jpg", "docs/2020/deep/c.txt", "docs/a.jpg"}));
  // Only the three regular files count: 5 + 7 + 9 = 21 bytes.
  EXPECT_EQ(result->bytes, 21u);
  ASSERT_NE(find(vault, "docs/2020"), nullptr);
  EXPECT_TRUE(find(vault, "docs/2020")->d);
  EXPECT_EQ(find(vault, "docs/Photos"), nullptr);
  // The empty folders hold no file, so no folder entry is made for them.
  EXPECT_EQ(find(vault, "docs/empty"), nullptr);
  EXPECT_EQ(decrypt(vault, *find(vault, "docs/2020/deep/c.txt")), pattern(9));

  // Importing the same folder again puts numbered copies beside the first ones.
  auto again = import_sources(vault, {photos.string()}, "docs");
  ASSERT_TRUE(again);
  EXPECT_NE(std::ranges::find(again->added, "docs/2020/b (2).jpg"), again->added.end());
}

TEST(Import, FirstFailingFileEndsImportKeepingEarlierFiles) {
  TempDir dir;
  const fs::path vault_path = dir / "v.vyre";
  std::vector<std::string> sources;
  // The colon makes the third name invalid, so the import stops there and four.txt is never
  // reached.
  for (const char* name : {"one.txt", "two.txt", "bad:name.txt", "four.txt"}) {
    write_file(dir / "src" / name, pattern(1000));
    sources.push_back((dir / "src" / name).string());
  }
  {
    Vault vault = test::make_test_vault(vault_path);
    auto result = import_sources(vault, sources, "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, VaultErrorKind::InvalidPath);
    EXPECT_EQ(result.error().detail, "名称含非法字符：bad:name.txt");
  }
  // Reopening proves the two files added before the failure were saved to disk, not just kept in
  // memory.
  Vault vault = reopen(vault_path);
  EXPECT_NE(find(vault, "one.txt"), nullptr);
  EXPECT_NE(find(vault, "two.txt"), nullptr);
  EXPECT_EQ(vault.manifest.e.size(), 2u);
}

TEST(Import, RefusesHostNamesThePathRulesWouldMisread) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  vault.manifest.e.push_back(Entry{.p = "a", .d = true});
  // The backslash is legal in a host file name but is refused, both as a whole file name and as a
  // folder part inside a tree.
  write_file(dir / "a\\b.txt", pattern(10));
  write_file(dir / "tree" / "x\\y" / "f.txt", pattern(10));
  const auto slots_before = vault.slot_map;

  auto single = import_sources(vault, {(dir / "a\\b.txt").string()}, "");
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().detail, "名称含非法字符：a\\b.txt");
  auto folder = import_sources(vault, {(dir / "tree").string()}, "");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().detail, "名称含非法字符：x\\y");
  EXPECT_EQ(vault.manifest.e.size(), 1u);
  EXPECT_EQ(vault.slot_map, slots_before);
}

TEST(Import, ReportsBadDestinationsAndSkipsMissingSources) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  write_file(dir / "f.txt", pattern(10));
  vault.manifest.e.push_back(Entry{.p = "file.txt", .d = false});

  // A missing path and an empty string are both passed over, giving a default ImportResult rather
  // than an error.
  auto skipped = import_sources(vault, {(dir / "missing").string(), ""}, "");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, ImportResult{});

  // A destination that does not exist and one naming a file both give NotFound, with the
  // destination as the detail.
  for (const char* dest : {"nope", "file.txt"}) {
    auto result = import_sources(vault, {(dir / "f.txt").string()}, dest);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, VaultErrorKind::NotFound);
    EXPECT_EQ(result.error().detail, dest);
  }
  auto bad = import_sources(vault, {(dir / "f.txt").string()}, "a/../b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, VaultErrorKind::InvalidPath);
}

TEST(Import, RefusesAPipeAsASourceWithoutOpeningIt) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  const fs::path pipe = dir / "pipe";
  // A named pipe opened for reading blocks until a writer appears, so if the import opened it this
  // test would hang instead of failing.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The link checks that the kind is judged on the target the link points to, not on the link
  // itself.
  fs::create_symlink(pipe, dir / "link-to-pipe");
  const auto slots_before = vault.slot_map;

  for (const fs::path& source : {pipe, dir / "link-to-pipe"}) {
    SCOPED_TRACE(source);
    auto listed = import_sources(vault, {source.string()}, "");
    ASSERT_FALSE(listed);
    EXPECT_EQ(format_vault_error(listed.error()), "操作不被支持：来源不是普通文件：" + source.string());
    auto single = import_file(vault, source, "");
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().kind, VaultErrorKind::Unsupported);
  }
  EXPECT_TRUE(vault.manifest.e.empty());
  EXPECT_EQ(vault.slot_map, slots_before);
}

TEST(Import, TooLargeFileGivesNoSpaceAndChangesNothing) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  const std::uint64_t free = free_bytes(vault);
  // One byte more than the free slots can hold whole, so the plan needs exactly one slot more than
  // is free.
  write_file(dir / "big.bin", pattern(static_cast<std::size_t>(free / SLOT_SIZE * CHUNK_SIZE + 1)));
  const auto slots_before = vault.slot_map;
  auto result = import_file(vault, dir / "big.bin", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, VaultErrorKind::NoSpace);
  EXPECT_EQ(vault.slot_map, slots_before);
  EXPECT_TRUE(vault.manifest.e.empty());
}

TEST(SourceWalk, StopsBelowDepth24AndListsAFlatFolderWhole) {
  TempDir dir;
  fs::path level = dir / "root";
  for (int depth = 0; depth <= 30; ++depth) {
    write_file(level / "f.txt", {});
    level /= "d";
  }
  std::vector<SourceFile> deep;
  collect_source_files(dir / "root", "", deep, 0);
  EXPECT_EQ(deep.size(), 25u);  // levels 0 to 24

  fs::create_directories(dir / "flat");
  for (int k = 0; k < 6000; ++k) std::ofstream(dir / "flat" / std::to_string(k));
  std::vector<SourceFile> flat;
  collect_source_files(dir / "flat", "", flat, 0);
  EXPECT_EQ(flat.size(), 6000u);
}

// The file is larger than the queue between reader and writer, so the full disk stops the
// writer while the reader still has pieces to hand over: the cause must still be the one told.
TEST(ImportPipeline, FullDiskIsReportedAndRolledBack) {
  TempDir dir;
  const fs::path vault_path = dir / "v.vyre";
  Vault vault = test::make_test_vault(vault_path);
  // Sixteen chunks more than the queue holds, so the reader is still blocked handing pieces over
  // when the writer fails.
  write_file(dir / "big.bin", pattern((IMPORT_QUEUE_CAPACITY + 16) * CHUNK_SIZE));
  const auto slots_before = vault.slot_map;
  test::fail_writes_after(vault, 2);

  auto result = import_file(vault, dir / "big.bin", "");
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().kind, VaultErrorKind::Io) << format_vault_error(result.error());
  // The error must carry the injected out-of-space code, not some later failure from the stopped
  // reader.
  ASSERT_TRUE(result.error().io.has_value());
  EXPECT_EQ(result.error().io->os_code, ENOSPC);
  EXPECT_EQ(vault.slot_map, slots_before);
  EXPECT_TRUE(vault.manifest.e.empty());
}

// A full disk fails an import part way; its slots go back, and the next import while the vault
// stays open starts where the failed one did, as it would after reopening, instead of past them
// where the file may have no disk space behind it.
TEST(Import, NextImportAfterAFullDiskReusesTheSlotsGivenBack) {
  TempDir dir;
  test::FaultFileSystem fault;
  Vault vault = test::make_test_vault(dir / "v.vyre", {.fs = &fault});
  write_file(dir / "keep.bin", pattern(10));
  write_file(dir / "big.bin", pattern(5 * CHUNK_SIZE));
  write_file(dir / "small.bin", pattern(2 * CHUNK_SIZE));
  ASSERT_TRUE(import_file(vault, dir / "keep.bin", ""));
  const std::uint32_t cursor_before = vault.slot_cursor;
  const auto slots_before = vault.slot_map;

  // Cleared so the file system keeps working after the planned failure, as the later import in
  // this test needs.
  fault.plan.dead_after_fault = false;
  // Counted from the writes made so far, so the third write of this import is the one that fails.
  fault.plan.fail_write = fault.plan.writes + 3;
  auto failed = import_file(vault, dir / "big.bin", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, VaultErrorKind::Io);
  EXPECT_EQ(vault.slot_map, slots_before);
  EXPECT_EQ(vault.slot_cursor, cursor_before);

  auto added = import_file(vault, dir / "small.bin", "");
  ASSERT_TRUE(added) << format_vault_error(added.error());
  std::vector<std::uint32_t> taken;
  for (const ChunkRef& ref : find(vault, "small.bin")->c) taken.push_back(ref.i);
  // The small file's two chunks land at the cursor the failed import started from, proving the
  // rewind.
  EXPECT_EQ(taken, (std::vector<std::uint32_t>{cursor_before, cursor_before + 1}));
  EXPECT_EQ(decrypt(vault, *find(vault, "small.bin")), pattern(2 * CHUNK_SIZE));
}

// The index save fails after the chunks were written, at its flush before the index copy is
// written and at the one after: each failed import gives its slots back with its entry, so the
// free space stays, and an import needing all of it then fits without reopening the vault.
TEST(Import, FailedIndexSaveGivesTheSlotsBackWithTheEntry) {
  TempDir dir;
  write_file(dir / "part.bin", pattern(16 * CHUNK_SIZE));
  // The flushes of one import, the save's two being the last.
  std::uint64_t import_flushes = 0;
  {
    test::FaultFileSystem counting;
    Vault vault = test::make_test_vault(dir / "count.vyre", {.fs = &counting});
    const std::uint64_t before = counting.plan.flushes;
    ASSERT_TRUE(import_file(vault, dir / "part.bin", ""));
    // Measured on a separate vault, so the failing vaults below can aim at a known flush of one
    // import.
    import_flushes = counting.plan.flushes - before;
    ASSERT_GE(import_flushes, 2u);
  }
  // The save's two flushes are the last ones of an import, so these two values hit the flush
  // before the index copy and the one after it.
  for (const std::uint64_t failing : {import_flushes - 1, import_flushes}) {
    SCOPED_TRACE(failing);
    const fs::path vault_path = dir / ("v" + std::to_string(failing) + ".vyre");
    test::FaultFileSystem fault;
    Vault vault = test::make_test_vault(vault_path, {.fs = &fault});
    const auto slots_before = vault.slot_map;
    const std::uint64_t free_before = free_bytes(vault);
    // Room for three 16-chunk attempts, so if slots leaked the attempts would still meet the
    // injected fault and not run out of space first.
    ASSERT_GE(free_before / SLOT_SIZE, 3 * 16u);
    fault.plan.dead_after_fault = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Re-armed for each attempt, and the target counted from the current total, so every attempt
      // fails at the same point in its own run.
      fault.plan.fired = false;
      fault.plan.fail_flush = fault.plan.flushes + failing;
      auto failed = import_file(vault, dir / "part.bin", "");
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().kind, VaultErrorKind::Io) << format_vault_error(failed.error());
      EXPECT_TRUE(vault.manifest.e.empty());
      EXPECT_EQ(vault.slot_map, slots_before);
      EXPECT_EQ(free_bytes(vault), free_before);
    }
    fault.plan.fail_flush.reset();
    // Exactly as many chunks as free slots; this import fits only if every failed attempt gave all
    // of its slots back.
    const auto whole = pattern(static_cast<std::size_t>(free_before / SLOT_SIZE * CHUNK_SIZE));
    write_file(dir / "whole.bin", whole);
    auto added = import_file(vault, dir / "whole.bin", "");
    ASSERT_TRUE(added) << format_vault_error(added.error());
    EXPECT_EQ(free_bytes(vault), 0u);
    EXPECT_EQ(decrypt(vault, *find(vault, "whole.bin")), whole);
    // Drops the open vault before the same path is opened again below.
    vault = Vault{};
    Vault reopened = reopen(vault_path);
    ASSERT_EQ(reopened.manifest.e.size(), 1u);
    EXPECT_EQ(decrypt(reopened, *find(reopened, "whole.bin")), whole);
  }
}

// A source whose length, asked when the import plans its slots, is larger than what reading
// it delivers: a file cut short by another program while it is imported.
class ShrinkingSources final : public FileSystem {
 public:
  // lost_ is the number of bytes the wrapped files claim beyond their real length.
  explicit ShrinkingSources(std::uint64_t lost) : lost_(lost) {}
  // Every file opened through this system is wrapped, so the import's length query sees the
  // inflated size.
  std::expected<std::unique_ptr<File>, IoError> open(const fs::path& path, OpenMode mode) override {
    auto f = native_file_system().open(path, mode);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<Shrunk>(std::move(*f), lost_);
  }
  std::expected<std::unique_ptr<File>, IoError> create_new(const fs::path& path) override {
    return native_file_system().create_new(path);
  }
  std::expected<void, IoError> remove(const fs::path& path) override {
    return native_file_system().remove(path);
  }
  bool exists(const fs::path& path) override { return native_file_system().exists(path); }

 private:
  class Shrunk final : public File {
   public:
    Shrunk(std::unique_ptr<File> inner, std::uint64_t lost) : inner_(std::move(inner)), lost_(lost) {}
    std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> b, std::uint64_t o) const override {
      return inner_->read_at(b, o);
    }
    std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t> b, std::uint64_t o) override {
      return inner_->write_at(b, o);
    }
    std::expected<void, IoError> flush() override { return inner_->flush(); }
    std::expected<void, IoError> set_length(std::uint64_t l) override { return inner_->set_length(l); }
    // Only the reported length changes; reads still stop at the real end of the file.
    std::expected<std::uint64_t, IoError> length() const override {
      auto l = inner_->length();
      if (!l) return l;
      return *l + lost_;
    }
    std::expected<void, IoError> try_lock_exclusive() override { return inner_->try_lock_exclusive(); }

   private:
    std::unique_ptr<File> inner_;
    std::uint64_t lost_;
  };
  std::uint64_t lost_;
};

TEST(Import, SourceThatShrankGivesBackTheSlotsItDidNotFill) {
  TempDir dir;
  const fs::path vault_path = dir / "v.vyre";
  const auto bytes = pattern(2 * CHUNK_SIZE + 5);
  write_file(dir / "src.bin", bytes);
  std::uint64_t free_after = 0;
  {
    Vault vault = test::make_test_vault(vault_path);
    const std::uint64_t free_before = free_bytes(vault);
    // The file holds 2 chunks + 5 bytes, read as 3 pieces; the reported length adds 4 chunks, so 7
    // slots are planned and 4 must go back.
    ShrinkingSources sources(4 * CHUNK_SIZE);
    auto added = import_file(vault, dir / "src.bin", "", &sources);
    ASSERT_TRUE(added) << format_vault_error(added.error());
    free_after = free_bytes(vault);
    // Only the 3 slots that were filled stay taken.
    EXPECT_EQ(free_after, free_before - 3 * SLOT_SIZE);
    EXPECT_EQ(decrypt(vault, *find(vault, "src.bin")), bytes);
  }
  Vault vault = reopen(vault_path);
  // Matching free space after reopening shows the returned slots were also left free on disk.
  EXPECT_EQ(free_bytes(vault), free_after);
}

TEST(ImportPipeline, SealsPiecesIntoTheirPlannedSlots) {
  TempDir dir;
  const fs::path vault_path = dir / "v.vyre";
  Vault vault = test::make_test_vault(vault_path);
  // Builds the expected lengths: full whole chunks followed by one short tail.
  const auto with_tail = [](std::size_t full, std::uint32_t tail) {
    std::vector<std::uint32_t> lengths(full, CHUNK_SIZE);
    lengths.push_back(tail);
    return lengths;
  };

  struct Case {
    std::size_t size;
    std::vector<std::uint32_t> planned;
    bool ok;
    std::vector<std::uint32_t> lengths;
  };
  const std::vector<Case> cases = {
      {0, {}, true, {}},
      {5, {3, 4}, true, {5}},                           // shrank: second slot unused
      {1100, {6}, true, {1100}},                        // grew within its slot
      {262144, {7, 9}, true, {131072, 131072}},
      {262145, {10, 11}, false, {131072, 131072}},      // grew past its slots
      // Around the pieces handed to the writer at once: one whole batch; a second batch of one
      // short piece; slots out of order across batches, and growth past them cut short after
      // a whole batch, the pieces already sealed still listed.
      {IMPORT_BATCH * CHUNK_SIZE, {20, 21, 22, 23, 24, 25, 26, 27}, true, std::vector<std::uint32_t>(IMPORT_BATCH, CHUNK_SIZE)},
      {IMPORT_BATCH * CHUNK_SIZE + 7, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39}, true, with_tail(IMPORT_BATCH, 7)},
      {(IMPORT_BATCH + 2) * CHUNK_SIZE, {58, 50, 57, 51, 56, 52, 55, 53, 54}, false, std::vector<std::uint32_t>(IMPORT_BATCH + 1, CHUNK_SIZE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    write_file(dir / "src.bin", pattern(c.size));
    auto source = native_file_system().open(dir / "src.bin", OpenMode::ReadOnly);
    ASSERT_TRUE(source);
    std::vector<ChunkRef> chunks;
    std::uint64_t bytes_read = 0;
    // encrypt_file_chunks is called directly, so the planned slot list is chosen by the test
    // rather than by the import.
    auto result = encrypt_file_chunks(vault, **source, c.planned, chunks, bytes_read);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      // A file that grew past its plan fails with this detail, while a file that shrank succeeds
      // with fewer pieces.
      EXPECT_EQ(result.error().detail, "来源文件在导入过程中被修改");
    }
    std::vector<std::uint32_t> lengths;
    for (const auto& ref : chunks) lengths.push_back(ref.l);
    EXPECT_EQ(lengths, c.lengths);
    // Holds for failed cases too: the count covers only the pieces already sealed.
    EXPECT_EQ(bytes_read, std::accumulate(lengths.begin(), lengths.end(), std::uint64_t{0}));
    // Piece k goes to the k-th planned slot, including the shuffled order in the last case.
    for (std::size_t k = 0; k < chunks.size(); ++k) EXPECT_EQ(chunks[k].i, c.planned[k]);
    auto expected = pattern(c.size);
    // The expected bytes are cut to what was read, so failed cases are checked only on the pieces
    // they sealed.
    expected.resize(static_cast<std::size_t>(bytes_read));
    EXPECT_EQ(decrypt(vault, Entry{.c = chunks}), expected);
  }
  // The 5-byte piece: ciphertext, tag at bytes 5..20, zeros to the end of slot 3.
  const auto raw = test::read_file_bytes(vault_path);
  // Start of slot 3 in the raw vault file, the first planned slot of the 5-byte case; cast to long
  // for iterator arithmetic.
  const auto slot = raw.begin() + static_cast<long>(vault.data_offset + 3 * SLOT_SIZE);
  // 5 ciphertext bytes plus a 16-byte tag fill 21 bytes, and everything after them in the slot
  // must be zero.
  EXPECT_TRUE(std::all_of(slot + 21, slot + static_cast<long>(SLOT_SIZE), [](auto b) { return b == 0; }));
  EXPECT_FALSE(std::all_of(slot, slot + 21, [](auto b) { return b == 0; }));
}

}  // namespace
}  // namespace vyre
