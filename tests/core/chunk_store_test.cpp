/*
 * Tests slot allocation, slot-map rebuilding and chunk sealing on test vaults. The allocation
 * tests set a vault's slot map and cursor directly with shape(), so allocate_slots and
 * release_slots can be checked against exact slot lists. The chunk tests seal random bytes into a
 * slot image with put_chunk, write the image into the vault file, and read it back through
 * read_chunk. read_chunk authenticates the slot number and length along with the bytes. Later
 * tests tamper with the file, read from several threads, and wipe slots, then check what reads
 * report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/aes_gcm.hpp"
#include "core/byte_io.hpp"
#include "core/chunk_store.hpp"
#include "core/random.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;

// A vault whose data area has exactly `slots` slots and the given ones marked used, with map
// bytes held for the first `held` slots (more are held as marking needs them).
void shape(Vault& v, std::uint64_t slots, std::initializer_list<std::uint32_t> used, std::uint32_t cursor,
           std::uint64_t held) {
  // The data area is a whole number of slots, so slot_count of data_len equals slots.
  v.data_len = slots * SLOT_SIZE;
  // The map is sized to slots, with bytes held for the first held of them.
  v.slot_map.reset(slots, held);
  for (auto s : used) v.slot_map.mark(s);
  v.slot_cursor = cursor;
}

// How far the map holds its bytes never changes which slots are taken or the cursor.
TEST(SlotAllocation, TakesFreeSlotsFromTheCursorAndWraps) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre");
  // A fully held map and one holding nothing must allocate the same way.
  for (std::uint64_t held : {std::uint64_t{10}, std::uint64_t{0}}) {
    SCOPED_TRACE(held);
    shape(v, 10, {3, 7}, 8, held);
    // From cursor 8 it takes 8 and 9, then wraps to 0. The cursor is left at 1, one past the last
    // slot taken, and the used count goes from 2 to 5.
    auto got = allocate_slots(v, 3);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<std::uint32_t>{8, 9, 0}));
    EXPECT_EQ(v.slot_cursor, 1u);
    EXPECT_EQ(used_slot_count(v.slot_map), 5u);

    shape(v, 10, {0, 1, 2, 3, 4, 5, 6, 7}, 4, held);
    const auto before = v.slot_map;
    // Only slots 8 and 9 are free, so asking for 3 fails and leaves the map and cursor exactly as
    // they were.
    auto refused = allocate_slots(v, 3);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(format_vault_error(refused.error()), "容器剩余空间不足");
    EXPECT_EQ(v.slot_map, before);
    EXPECT_EQ(v.slot_cursor, 4u);
    // Asking for the two free slots takes 8 and 9, wraps the cursor to 0 and leaves no free bytes.
    auto last = allocate_slots(v, 2);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, (std::vector<std::uint32_t>{8, 9}));
    EXPECT_EQ(v.slot_cursor, 0u);
    EXPECT_EQ(free_bytes(v), 0u);
    // Releasing 9 twice and 12, which is beyond the 10-slot map, frees only slot 9: 10 used
    // becomes 9.
    release_slots(v, std::vector<std::uint32_t>{9, 9, 12});
    EXPECT_EQ(used_slot_count(v.slot_map), 9u);

    // With no slots at all, one slot cannot be had, but asking for none succeeds with an empty
    // list.
    shape(v, 0, {}, 0, held);
    EXPECT_FALSE(allocate_slots(v, 1).has_value());
    auto none = allocate_slots(v, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  }
}

TEST(SlotMap, RebuildMarksReferencedSlotsAndFindsTheFirstFree) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre");
  const std::uint64_t slots = slot_count(v.data_len);
  // The test vault's data area holds 71 slots.
  ASSERT_EQ(slots, 71u);
  // a references slots 0, 1 and 5000, and b references slot 2. The slot beyond the area is
  // ignored, and the cursor goes to the first free slot, 3.
  v.manifest.e = {{.p = "a", .c = {{0, {}, 1}, {1, {}, 1}, {5000, {}, 1}}}, {.p = "b", .c = {{2, {}, 1}}}};
  rebuild_slot_map(v);
  EXPECT_EQ(v.slot_map.size(), slots);
  EXPECT_EQ(used_slot_count(v.slot_map), 3u);  // the slot beyond the area is ignored
  EXPECT_EQ(v.slot_cursor, 3u);
  EXPECT_EQ(free_bytes(v), (slots - 3) * SLOT_SIZE);

  v.manifest.e.clear();
  // With every slot referenced there is no free slot, so the cursor is 0 and free bytes are 0.
  for (std::uint32_t s = 0; s < slots; ++s) v.manifest.e.push_back({.p = std::to_string(s), .c = {{s, {}, 1}}});
  rebuild_slot_map(v);
  EXPECT_EQ(v.slot_cursor, 0u);
  EXPECT_EQ(free_bytes(v), 0u);
}

// Pairs the reference that read_chunk needs with the plaintext to compare against.
struct Sealed {
  ChunkRef ref;
  std::vector<std::uint8_t> plain;
};

// Seals length random bytes for slot into an image prefilled with 0xCC. It checks that everything
// after the ciphertext and tag has been zeroed, then writes the image into the vault file.
Sealed put_chunk(Vault& v, std::uint32_t slot, std::size_t length) {
  Sealed s;
  s.plain.resize(length);
  random_bytes(s.plain);
  auto image = std::make_unique<SlotImage>();
  image->fill(0xCC);
  auto ref = seal_chunk(v, slot, s.plain, *image);
  EXPECT_TRUE(ref.has_value());
  s.ref = *ref;
  for (std::size_t k = length + GCM_TAG_SIZE; k < SLOT_SIZE; ++k) EXPECT_EQ((*image)[k], 0) << k;
  EXPECT_TRUE(write_slot(*v.file, v.data_offset, slot, *image).has_value());
  return s;
}

TEST(Chunks, SealWriteAndReadBack) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre");
  // Lengths from one byte up to a full chunk, each put in its own slot.
  const std::size_t lengths[] = {1, 1000, CHUNK_SIZE - 1, CHUNK_SIZE};
  std::uint32_t slot = 0;
  for (std::size_t length : lengths) {
    auto s = put_chunk(v, slot++, length);
    EXPECT_EQ(s.ref.n.size(), CHUNK_NONCE_SIZE);
    EXPECT_EQ(s.ref.l, length);
    // The buffer is 5 bytes longer and filled with 0x77, to show that read_chunk writes only l
    // bytes.
    std::vector<std::uint8_t> out(length + 5, 0x77);
    ASSERT_TRUE(read_chunk(v, s.ref, out).has_value()) << length;
    EXPECT_TRUE(std::equal(s.plain.begin(), s.plain.end(), out.begin()));
    EXPECT_EQ(out[length], 0x77);  // bytes past the chunk are left alone
  }
}

TEST(Chunks, ReadFailures) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre");
  auto a = put_chunk(v, 3, 500);
  auto b = put_chunk(v, 4, 500);
  std::vector<std::uint8_t> out(CHUNK_SIZE);

  // A buffer one byte short is refused, while one of exactly l bytes is enough.
  std::vector<std::uint8_t> small(499);
  EXPECT_EQ(format_vault_error(read_chunk(v, a.ref, small).error()), "数据校验失败：数据块 #3 目标缓冲区过小");
  std::vector<std::uint8_t> exact(500);
  EXPECT_TRUE(read_chunk(v, a.ref, exact).has_value());

  // Swapping two slots' contents breaks both: the slot number is authenticated.
  auto slot3 = test::read_file_bytes(dir / "v.vyre", slot_offset(v.data_offset, 3), SLOT_SIZE);
  auto slot4 = test::read_file_bytes(dir / "v.vyre", slot_offset(v.data_offset, 4), SLOT_SIZE);
  ASSERT_TRUE(write_all_at(*v.file, slot4, slot_offset(v.data_offset, 3)).has_value());
  ASSERT_TRUE(write_all_at(*v.file, slot3, slot_offset(v.data_offset, 4)).has_value());
  EXPECT_EQ(format_vault_error(read_chunk(v, a.ref, out).error()), "数据校验失败：数据块 #3 校验失败");
  EXPECT_EQ(format_vault_error(read_chunk(v, b.ref, out).error()), "数据校验失败：数据块 #4 校验失败");

  // Each bad reference fails as an integrity error: a length that differs from the one sealed, a
  // slot never written, slot 71 just past the 71-slot area, and a length over CHUNK_SIZE.
  ChunkRef wrong_length = b.ref;
  wrong_length.l = 499;
  ChunkRef never_written{10, std::vector<std::uint8_t>(12, 0), 100};
  ChunkRef outside{71, std::vector<std::uint8_t>(12, 0), 100};
  ChunkRef too_long{5, std::vector<std::uint8_t>(12, 0), CHUNK_SIZE + 1};
  for (const ChunkRef* ref : {&wrong_length, &never_written, &outside, &too_long}) {
    auto r = read_chunk(v, *ref, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, VaultErrorKind::Integrity);
  }
}

TEST(Chunks, ShortNonceIsPaddedWithZeros) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre");
  auto s = put_chunk(v, 0, 64);
  // Re-seal under a nonce whose last four bytes are zero, then store only its first eight.
  std::array<std::uint8_t, 12> nonce{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  // The associated data binds the volume id, slot 0 and length 64, so this re-seal has to match
  // all three to read back.
  auto aad = chunk_aad(v.volume_id, 0, 64);
  std::vector<std::uint8_t> sealed(64 + GCM_TAG_SIZE);
  ASSERT_TRUE(gcm::seal(v.data_key.span(), nonce, aad, s.plain, sealed.data(),
                        std::span<std::uint8_t, 16>(sealed.data() + 64, 16)));
  ASSERT_TRUE(write_all_at(*v.file, sealed, v.data_offset).has_value());
  // Only eight nonce bytes are stored; the read must pad them back to twelve with zeros to
  // authenticate.
  ChunkRef ref{0, {1, 2, 3, 4, 5, 6, 7, 8}, 64};
  std::vector<std::uint8_t> out(64);
  ASSERT_TRUE(read_chunk(v, ref, out).has_value());
  EXPECT_EQ(out, s.plain);
}

TEST(Chunks, ConcurrentReadsOfOneVault) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre");
  std::vector<Sealed> chunks;
  // Twelve chunks of slightly different lengths, each in its own slot.
  for (std::uint32_t s = 0; s < 12; ++s) chunks.push_back(put_chunk(v, s, CHUNK_SIZE - s));
  std::vector<std::thread> readers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    // Six threads read the same vault 20 times each, starting at different chunks. Any read error
    // or content mismatch counts as a failure.
    readers.emplace_back([&, t] {
      std::vector<std::uint8_t> out(CHUNK_SIZE);
      for (int round = 0; round < 20; ++round) {
        const auto& c = chunks[static_cast<std::size_t>((t + round) % 12)];
        if (!read_chunk(v, c.ref, out) || !std::equal(c.plain.begin(), c.plain.end(), out.begin()))
          ++failures;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Chunks, WipeOverwritesOnlySlotsInsideTheArea) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  auto v = test::make_test_vault(path, {.size_mb = 21, .reserve_mb = 8});
  auto s = put_chunk(v, 2, 100);
  const ChunkRef beyond{71, {}, 1};  // would be the first bytes of the hidden reserve
  const ChunkRef refs[] = {s.ref, beyond};
  // Both references are passed, but only the one inside the data area may be overwritten.
  wipe_slots(*v.file, v.data_offset, v.data_len, refs);
  std::vector<std::uint8_t> out(100);
  // The wiped slot no longer authenticates.
  EXPECT_EQ(read_chunk(v, s.ref, out).error().kind, VaultErrorKind::Integrity);
  auto wiped = test::read_file_bytes(path, slot_offset(v.data_offset, 2) + SLOT_SIZE - 64, 64);
  EXPECT_NE(wiped, std::vector<std::uint8_t>(64, 0));  // the zero tail is random now too
  // The first 4096 bytes of the hidden reserve are still all zeros.
  auto reserve = test::read_file_bytes(path, v.header.hidden_offset, 4096);
  EXPECT_EQ(reserve, std::vector<std::uint8_t>(4096, 0));
}

}  // namespace
}  // namespace vyre
