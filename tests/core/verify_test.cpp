// Verification: every chunk decrypted, damaged files listed once in index order, never a
// failure of its own, never a read outside the volume.
#include "core/verify.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stored_file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = test::make_test_vault(path_);
    test::store_folder(vault_, "docs");
    a_ = test::store_file(vault_, "docs/a.bin", test::pattern_bytes(CHUNK_SIZE + 10, 1));
    b_ = test::store_file(vault_, "b.bin", test::pattern_bytes(6 * CHUNK_SIZE - 3, 2));
    empty_ = test::store_file(vault_, "empty.txt", {});
    c_ = test::store_file(vault_, "c.bin", test::pattern_bytes(500, 3));
  }

  std::uint64_t slot_at(std::uint32_t slot) const { return slot_offset(vault_.data_offset, slot); }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "v.vyre";
  Vault vault_;
  Entry a_, b_, empty_, c_;
};

TEST_F(VerifyTest, CleanVaultIsSound) {
  const VerifyReport full = verify_container(vault_, true);
  EXPECT_EQ(full.files, 4u);
  EXPECT_EQ(full.chunks, 2u + 6u + 0u + 1u);
  EXPECT_TRUE(full.bad.empty());
  EXPECT_TRUE(full.ok);

  const VerifyReport quick = verify_container(vault_, false);
  EXPECT_EQ(quick.files, 4u);
  EXPECT_EQ(quick.chunks, 0u);
  EXPECT_TRUE(quick.ok);
}

TEST_F(VerifyTest, EmptyAndFolderOnlyVaults) {
  TempDir other;
  Vault v = test::make_test_vault(other / "f.vyre");
  const VerifyReport empty = verify_container(v, true);
  EXPECT_EQ(empty.files, 0u);
  EXPECT_EQ(empty.chunks, 0u);
  EXPECT_TRUE(empty.ok);
  test::store_folder(v, "x");
  test::store_folder(v, "x/y");
  EXPECT_EQ(verify_container(v, true).files, 0u);
  EXPECT_TRUE(verify_container(v, true).ok);
}

TEST_F(VerifyTest, DamagedChunksListEachFileOnceInIndexOrder) {
  // Chunks 2 and 5 of b, the only chunk of c; a stays intact. c is listed after b although
  // it was damaged first, because the report follows the index.
  test::flip_bit(path_, slot_at(c_.c[0].i) + 3);
  test::flip_bit(path_, slot_at(b_.c[1].i) + 100);
  test::flip_bit(path_, slot_at(b_.c[4].i) + b_.c[4].l + 2);  // in the tag

  const VerifyReport r = verify_container(vault_, true);
  EXPECT_EQ(r.files, 4u);
  EXPECT_EQ(r.chunks, 9u);
  EXPECT_EQ(r.bad, (std::vector<std::string>{"b.bin", "c.bin"}));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(verify_container(vault_, false).ok);  // the quick form reads nothing
}

TEST_F(VerifyTest, SwappedSlotsFailBothFiles) {
  // Same lengths, so only the slot number in the associated data tells them apart.
  Entry d = test::store_file(vault_, "d.bin", test::pattern_bytes(500, 4));
  const auto c_bytes = test::read_range(path_, slot_at(c_.c[0].i), SLOT_SIZE);
  const auto d_bytes = test::read_range(path_, slot_at(d.c[0].i), SLOT_SIZE);
  test::patch_file(path_, slot_at(c_.c[0].i), d_bytes);
  test::patch_file(path_, slot_at(d.c[0].i), c_bytes);

  EXPECT_EQ(verify_container(vault_, true).bad, (std::vector<std::string>{"c.bin", "d.bin"}));
}

TEST_F(VerifyTest, SizeMismatchWipedSlotAndChunklessFileAreBad) {
  vault_.manifest.e[1].s += 1;  // docs/a.bin: every chunk decrypts, the total differs
  wipe_slots(*vault_.file, vault_.data_offset, vault_.data_len, std::span(c_.c));
  vault_.manifest.e.push_back(Entry{.p = "ghost", .d = false, .s = 10, .mt = 0, .c = {}});

  const VerifyReport r = verify_container(vault_, true);
  EXPECT_EQ(r.bad, (std::vector<std::string>{"docs/a.bin", "c.bin", "ghost"}));
  EXPECT_EQ(r.files, 5u);
}

TEST_F(VerifyTest, CraftedChunkRefsAreReportedNotFollowed) {
  // Slot beyond the data area, a length above CHUNK_SIZE (never sized into a buffer), and a
  // chunk whose slot lies past the end of a truncated file.
  vault_.manifest.e.push_back(Entry{.p = "far", .s = 5, .c = {ChunkRef{0xFFFFFFFF, std::vector<std::uint8_t>(12), 5}}});
  vault_.manifest.e.push_back(Entry{.p = "huge", .s = 0xFFFFFFFF, .c = {ChunkRef{0, std::vector<std::uint8_t>(12), 0xFFFFFFFF}}});
  const std::uint32_t last = static_cast<std::uint32_t>(slot_count(vault_.data_len) - 1);
  vault_.manifest.e.push_back(Entry{.p = "cut", .s = 5, .c = {ChunkRef{last, std::vector<std::uint8_t>(12), 5}}});
  std::filesystem::resize_file(path_, slot_at(last) + 2);

  const VerifyReport r = verify_container(vault_, true);
  EXPECT_EQ(r.bad, (std::vector<std::string>{"far", "huge", "cut"}));
  EXPECT_EQ(r.chunks, 9u + 3u);
}

}  // namespace
}  // namespace vyre
