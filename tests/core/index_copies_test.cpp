/*
 * Tests the two index copies, which sit INDEX_BLOCK_SIZE apart from INDEX_AREA_OFFSET. Creation
 * writes generation 1 to copy A and 2 to copy B. Each save writes the copy that is not live, using
 * a higher generation. Opening picks the valid copy with the higher generation, or A on a tie, and
 * falls back to the other copy when one is damaged, foreign or cut short. Faults injected through
 * FaultFileSystem check that interrupted saves keep the last saved state and never reuse a
 * generation. The limits on entries and on body size are checked as well.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/byte_io.hpp"
#include "core/index_codec.hpp"
#include "core/index_copies.hpp"
#include "fault_file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;

// Unlocks with the test password. A failure becomes an exception, so any test that reopens a vault
// fails loudly. A non-null `fs` routes file access through that file system, which is how the
// fault test injects errors.
Vault open_again(const std::filesystem::path& path, FileSystem* fs = nullptr) {
  auto v = unlock_container(path, test::TEST_PASSWORD, std::nullopt, {.fs = fs});
  if (!v) throw std::runtime_error(format_vault_error(v.error()));
  return std::move(*v);
}

std::uint64_t generation_on_disk(const std::filesystem::path& path, int copy) {
  // Bytes 4 to 11 of each copy's block hold its generation, little-endian. The helper reads them
  // straight from the file, whether or not the copy is valid.
  auto bytes = test::read_file_bytes(path, INDEX_AREA_OFFSET + copy * INDEX_BLOCK_SIZE + 4, 8);
  return load_u64_le(bytes.data());
}

// Writes `m` as copy `copy` with block generation `generation`, bypassing save_index.
void put_copy(Vault& v, int copy, const Manifest& m, std::uint64_t generation) {
  // The block generation is passed separately from the manifest's g. This lets a test write a copy
  // whose header generation and manifest generation differ.
  auto body = encode_manifest(m);
  ASSERT_TRUE(body.has_value());
  auto block = build_index_block(*body, generation, v.index_nonce_prefix_value(), v.index_key, v.volume_id);
  ASSERT_TRUE(block.has_value());
  // Writing at index_base plus copy times INDEX_BLOCK_SIZE overwrites the whole block of that copy
  // without touching the other.
  ASSERT_TRUE(write_all_at(*v.file, *block, v.index_base + copy * INDEX_BLOCK_SIZE).has_value());
}

TEST(IndexCopies, CreationLeavesGenerationsOneAndTwoAndSavesAlternate) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  auto v = test::make_test_vault(path);
  // After creation copy B is live with generation 2. The first save goes to copy A with generation
  // 3, and reopening finds A live with g equal to 3.
  EXPECT_EQ(generation_on_disk(path, 0), 1u);
  EXPECT_EQ(generation_on_disk(path, 1), 2u);
  EXPECT_EQ(v.live_copy, 1);
  v.manifest.n = "renamed";
  ASSERT_TRUE(save_index(v).has_value());
  EXPECT_EQ(v.live_copy, 0);
  EXPECT_EQ(generation_on_disk(path, 0), 3u);
  drop_vault(std::move(v));
  auto again = open_again(path);
  EXPECT_EQ(again.manifest.n, "renamed");
  EXPECT_EQ(again.manifest.g, 3u);
  EXPECT_EQ(again.live_copy, 0);
}

TEST(IndexCopies, EntryLimitAndBodyLimit) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre", {.name = "limits"});
  // Filling to exactly MAX_ENTRIES must still save. The next entry is refused with TooManyEntries.
  for (std::size_t k = 0; k < MAX_ENTRIES; ++k) v.manifest.e.push_back({.p = "f" + std::to_string(k), .d = true});
  ASSERT_TRUE(save_index(v).has_value());
  const auto saved = v.manifest;
  v.manifest.e.push_back({.p = "one more"});
  auto refused = save_index(v);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, VaultErrorKind::TooManyEntries);
  EXPECT_EQ(v.manifest.e, saved.e);  // the in-memory list is again the one on disk

  // A body of exactly MAX_INDEX_BODY bytes fits; one byte more does not.
  v.manifest.e.clear();
  Manifest probe = v.manifest;
  // The probe uses g + 1 because save encodes with the next generation. This way the probe's size
  // matches the body that save will actually write.
  probe.g += 1;
  probe.n.clear();
  const std::size_t overhead = encode_manifest(probe)->size() + 4;  // text head grows to 5 bytes
  // A name of this many bytes makes the whole body exactly MAX_INDEX_BODY long, as checked against
  // the probe on the next lines.
  v.manifest.n.assign(MAX_INDEX_BODY - overhead, 'x');
  probe.n = v.manifest.n;
  ASSERT_EQ(encode_manifest(probe)->size(), MAX_INDEX_BODY);
  ASSERT_TRUE(save_index(v).has_value());
  const auto path = dir / "v.vyre";
  const std::uint64_t g_on_disk = v.manifest.g;
  v.manifest.n.push_back('y');
  auto too_big = save_index(v);
  ASSERT_FALSE(too_big.has_value());
  // An oversized body is refused with the same error kind as too many entries.
  EXPECT_EQ(too_big.error().kind, VaultErrorKind::TooManyEntries);
  // The refused save leaves the in-memory name as it was before the extra byte. Neither copy on
  // disk gains a newer generation.
  EXPECT_EQ(v.manifest.n.size(), MAX_INDEX_BODY - overhead);
  EXPECT_EQ(std::max(generation_on_disk(path, 0), generation_on_disk(path, 1)), g_on_disk);
  drop_vault(std::move(v));
  EXPECT_EQ(open_again(path).manifest.n.size(), MAX_INDEX_BODY - overhead);
}

// Copy A holds the newer state at generation 3 and copy B holds "old" at generation 2. Each kind
// of damage must make A invalid, so opening falls back to B. The damage covers a body bit, a bit
// in the zero fill, the last trailer byte, and a valid block taken from another vault.
TEST(IndexCopies, DamagedOrForeignCopyFallsBackToTheOther) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  const auto other_path = dir / "other.vyre";
  struct Case {
    const char* what;
    std::function<void()> damage;  // applied to copy A, which holds the newer state
  };
  const Case cases[] = {
      {"flipped body bit", [&] { test::flip_bit(path, INDEX_AREA_OFFSET + 40, 3); }},
      {"flipped zero-fill bit", [&] { test::flip_bit(path, INDEX_AREA_OFFSET + 0x100000, 0); }},
      {"flipped trailer bit", [&] { test::flip_bit(path, INDEX_AREA_OFFSET + INDEX_BLOCK_SIZE - 1, 7); }},
      {"copy from another vault", [&] {
         auto foreign = test::read_file_bytes(other_path, INDEX_AREA_OFFSET, INDEX_BLOCK_SIZE);
         test::patch_file(path, INDEX_AREA_OFFSET, foreign);
       }},
  };
  for (const auto& c : cases) {
    // Both files are rebuilt for every case. The inner braces drop each vault before the damage is
    // applied to the file.
    std::filesystem::remove(path);
    std::filesystem::remove(other_path);
    { test::make_test_vault(other_path, {.name = "other"}); }
    {
      auto v = test::make_test_vault(path, {.name = "old"});
      v.manifest.n = "new";
      ASSERT_TRUE(save_index(v).has_value());  // copy A, generation 3
    }
    c.damage();
    auto v = open_again(path);
    EXPECT_EQ(v.manifest.n, "old") << c.what;
    EXPECT_EQ(v.live_copy, 1) << c.what;
  }
}

TEST(IndexCopies, TieGoesToCopyAAndBlockGenerationLiftsTheManifest) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  {
    auto v = test::make_test_vault(path);
    // Both copies get block generation 9 while their manifests say g = 5. The tie goes to copy A,
    // and g is raised to the block generation, so the next save writes copy B with generation 10.
    put_copy(v, 0, Manifest{5, "a", {}}, 9);
    put_copy(v, 1, Manifest{5, "b", {}}, 9);
  }
  auto v = open_again(path);
  EXPECT_EQ(v.manifest.n, "a");
  EXPECT_EQ(v.live_copy, 0);
  EXPECT_EQ(v.manifest.g, 9u);
  ASSERT_TRUE(save_index(v).has_value());
  EXPECT_EQ(generation_on_disk(path, 1), 10u);
}

TEST(IndexCopies, FileEndingInsideCopyBUsesCopyA) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  Key32 index_key;
  VolumeId volume_id{};
  {
    auto v = test::make_test_vault(path, {.name = "kept"});  // B (generation 2) is the newer
    index_key = v.index_key;
    volume_id = v.volume_id;
  }
  // The file now ends 100 bytes into copy B. B cannot be read in full, so read_index returns A
  // (generation 1) even though B was newer.
  std::filesystem::resize_file(path, INDEX_AREA_OFFSET + INDEX_BLOCK_SIZE + 100);
  auto file = *native_file_system().open(path, OpenMode::ReadOnly);
  auto found = read_index(*file, INDEX_AREA_OFFSET, index_key, volume_id);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->copy, 0);
  EXPECT_EQ(found->generation, 1u);
  EXPECT_EQ(found->manifest.n, "kept");
}

// Every way a save can be interrupted leaves the last saved state readable, and the next
// save after reopening uses a generation (and so an index nonce) never used before.
TEST(IndexCopies, InterruptedSavesNeverLoseTheLastSavedState) {
  // FailWrite and TearWrite hit the next write. FailFlushBefore fails the next flush, and
  // FailFlushAfter fails the flush after that.
  enum class Fault { FailWrite, TearWrite, FailFlushBefore, FailFlushAfter };
  const Fault faults[] = {Fault::FailWrite, Fault::TearWrite, Fault::FailFlushBefore, Fault::FailFlushAfter};
  TempDir dir;
  const auto path = dir / "v.vyre";
  for (Fault fault : faults) {
    // The failing save is moved through saves 1 to 3, so the failure lands on each copy in turn as
    // saves alternate.
    for (int failing_save = 1; failing_save <= 3; ++failing_save) {
      std::filesystem::remove(path);
      { test::make_test_vault(path, {.name = "s0"}); }
      test::FaultFileSystem fs;
      std::string last_saved = "s0";
      std::string attempted;
      std::uint64_t highest_attempt = 0;
      {
        auto v = open_again(path, &fs);
        for (int save = 1; save <= 3; ++save) {
          if (save == failing_save) {
            switch (fault) {
              case Fault::FailWrite: fs.plan.fail_write = fs.plan.writes + 1; break;
              case Fault::TearWrite: fs.plan.tear_write = fs.plan.writes + 1; break;
              case Fault::FailFlushBefore: fs.plan.fail_flush = fs.plan.flushes + 1; break;
              case Fault::FailFlushAfter: fs.plan.fail_flush = fs.plan.flushes + 2; break;
            }
          }
          v.manifest.n = "s" + std::to_string(save);
          auto r = save_index(v);
          highest_attempt = std::max(highest_attempt, v.manifest.g);
          if (r) {
            last_saved = v.manifest.n;
          } else if (attempted.empty()) {
            attempted = v.manifest.n;
          }
        }
      }
      EXPECT_EQ(attempted, "s" + std::to_string(failing_save));
      auto v = open_again(path);
      if (fault == Fault::FailFlushAfter) {
        // The bytes went down before the flush reported failure: either state is sound.
        EXPECT_TRUE(v.manifest.n == last_saved || v.manifest.n == attempted) << v.manifest.n;
      } else {
        EXPECT_EQ(v.manifest.n, last_saved) << static_cast<int>(fault) << " at save " << failing_save;
      }
      // `torn` is the highest generation found in either copy's header, even a copy that is
      // invalid. After reopening, g must be at least that high, and the next save must use a
      // generation above it.
      const std::uint64_t torn = std::max(generation_on_disk(path, 0), generation_on_disk(path, 1));
      EXPECT_GE(v.manifest.g, torn);
      ASSERT_TRUE(save_index(v).has_value());
      EXPECT_GT(v.manifest.g, torn);
    }
  }
}

// A flipped bit in either copy's generation field makes that copy fail its trailer, so it is
// ignored: saving goes on (never "generation exhausted"), the next generation stays close to
// the live one, and reopening shows what was saved.
TEST(IndexCopies, FlippedGenerationBitsNeverStopSaving) {
  TempDir dir;
  const auto base = dir / "base.vyre";
  {
    auto v = test::make_test_vault(base, {.name = "older"});
    v.manifest.n = "newer";
    ASSERT_TRUE(save_index(v).has_value());  // copy A, generation 3; B holds 2
  }
  const auto path = dir / "v.vyre";
  for (int copy = 0; copy < 2; ++copy) {
    // Bytes 4 to 11 are the generation field. Both the lowest and the highest bit of each byte are
    // flipped.
    for (int byte = 4; byte < 12; ++byte) {
      for (int bit : {0, 7}) {
        SCOPED_TRACE(testing::Message() << "copy " << copy << " byte " << byte << " bit " << bit);
        std::filesystem::remove(path);
        std::filesystem::copy_file(base, path);
        test::flip_bit(path, INDEX_AREA_OFFSET + copy * INDEX_BLOCK_SIZE + byte, bit);
        {
          auto v = open_again(path);
          // A flip in copy A (generation 3, "newer") leaves B's "older" state live, and a flip in
          // B leaves A live. In both cases the reopened g lies above the live generation by at
          // most TORN_SAVE_SPAN.
          EXPECT_EQ(v.manifest.n, copy == 0 ? "older" : "newer");
          const std::uint64_t live = copy == 0 ? 2 : 3;
          EXPECT_GT(v.manifest.g, live);  // a torn save may have used live + 1
          EXPECT_LE(v.manifest.g, live + TORN_SAVE_SPAN);
          v.manifest.n = "saved";
          auto saved = save_index(v);
          ASSERT_TRUE(saved.has_value()) << format_vault_error(saved.error());
        }
        EXPECT_EQ(open_again(path).manifest.n, "saved");
      }
    }
  }
}

TEST(IndexCopies, ReloadFailsWhenNeitherCopyIsValid) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  auto v = test::make_test_vault(path, {.name = "n"});
  // Zeroing the first 16 bytes of both copies makes each invalid. The reload then fails with the
  // corrupt-index message and leaves the in-memory manifest as it was.
  std::vector<std::uint8_t> zeros(16, 0);
  ASSERT_TRUE(write_all_at(*v.file, zeros, INDEX_AREA_OFFSET).has_value());
  ASSERT_TRUE(write_all_at(*v.file, zeros, INDEX_AREA_OFFSET + INDEX_BLOCK_SIZE).has_value());
  v.manifest.n = "changed";
  auto r = reload_index(v);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(format_vault_error(r.error()), "数据校验失败：索引区损坏");
  EXPECT_EQ(v.manifest.n, "changed");
}

}  // namespace
}  // namespace vyre
