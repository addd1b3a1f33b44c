/*
 * Checks the header codec and the two-copy header scheme. encode_header and decode_header are
 * tested on the fixed byte layout and on damaged or foreign copies. read_header_copy is tested on
 * picking the newer valid copy by write_counter. write_header is tested through a real vault from
 * make_test_vault and unlock_container: which copy it rewrites, what happens after write or flush
 * faults injected by FaultFileSystem, and what happens when the counter wraps.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/byte_io.hpp"
#include "core/crypto.hpp"
#include "core/header.hpp"
#include "fault_file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;

// Gives every field a distinct value, so a field encoded at the wrong offset shows up in the
// layout test. Only the counter is a parameter, because the copy-selection tests vary nothing
// else.
Header sample_header(std::uint32_t counter) {
  Header h;
  h.flags = FLAG_HIDDEN_RESERVE;
  h.m_cost = 65536;
  h.t_cost = 3;
  h.p_cost = 4;
  h.write_counter = counter;
  for (std::size_t k = 0; k < 32; ++k) h.kdf_salt[k] = static_cast<std::uint8_t>(k);
  h.volume_id.fill(0x11);
  h.wrapped_key.fill(0x22);
  h.spare_random = 0x0102030405060708;
  h.index_nonce_prefix = 0xA1A2A3A4A5A6A7A8;
  h.data_offset = METADATA_SIZE;
  h.data_len = 71 * 131088;
  h.volume_end = 21898352;
  h.hidden_offset = 13509744;
  h.created_at = 1700000000;
  return h;
}

// Re-seals a copy after its bytes were edited, so only the edited field is wrong.
void reseal(HeaderBytes& bytes) {
  // Writes the SHA-256 of bytes [0, HEADER_DIGEST_OFFSET) back at HEADER_DIGEST_OFFSET, so a copy
  // edited inside that range passes the digest check again.
  sha256({bytes.data(), HEADER_DIGEST_OFFSET},
         std::span<std::uint8_t, SHA256_SIZE>(bytes.data() + HEADER_DIGEST_OFFSET, SHA256_SIZE));
}

TEST(Header, EncodesTheFixedLayout) {
  const Header h = sample_header(7);
  const HeaderBytes bytes = encode_header(h);
  EXPECT_EQ(std::memcmp(bytes.data(), "VYRE", 4), 0);
  EXPECT_EQ(load_u32_le(bytes.data() + 4), 1u);
  EXPECT_EQ(load_u32_le(bytes.data() + 8), 1u);
  EXPECT_EQ(load_u32_le(bytes.data() + 12), 1u);
  // Offset 28 holds write_counter, the same offset that counter_on_disk reads from the host file.
  EXPECT_EQ(load_u32_le(bytes.data() + 28), 7u);
  // kdf_salt starts at offset 32 and holds 0..31, so its last byte, 31, sits at offset 63.
  EXPECT_EQ(bytes[32 + 31], 31);
  EXPECT_EQ(bytes[124], 0x22);
  EXPECT_EQ(load_u64_le(bytes.data() + 172), 0x0102030405060708u);  // unaligned u64 fields
  EXPECT_EQ(load_u64_le(bytes.data() + 180), 0xA1A2A3A4A5A6A7A8u);
  EXPECT_EQ(load_u64_le(bytes.data() + 212), 13509744u);
  EXPECT_EQ(load_u64_le(bytes.data() + 220), 1700000000u);
  // After the last field, at offset 220, the area up to the digest must be written as zeros.
  for (std::size_t k = 228; k < HEADER_DIGEST_OFFSET; ++k) ASSERT_EQ(bytes[k], 0) << k;
  EXPECT_EQ(decode_header(bytes), h);
}

TEST(Header, DecodeRefusesDamagedOrForeignCopies) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
    bool reseal;
  };
  // The unsealed cases damage the bytes as they stand: offset 100 breaks the digest, and 4095 is
  // flipped by XOR, so it changes whatever it held. The resealed cases pass the digest, so decode
  // must refuse them on the magic, format_version or scheme field itself.
  const Case cases[] = {
      {"digest mismatch", 100, 0xFF, false},
      {"trailer bit", 4095, 0x01, false},
      {"scheme 2", 8, 2, true},
      {"format_version 2", 4, 2, true},
      {"magic", 0, 'X', true},
  };
  for (const auto& c : cases) {
    HeaderBytes bytes = encode_header(sample_header(1));
    bytes[c.offset] = c.offset == 4095 ? bytes[c.offset] ^ c.value : c.value;
    if (c.reseal) reseal(bytes);
    EXPECT_FALSE(decode_header(bytes).has_value()) << c.what;
  }
  HeaderBytes bytes = encode_header(sample_header(1));
  bytes[3000] = 0x5A;  // the zero area is not tested, only covered by the digest
  reseal(bytes);
  EXPECT_TRUE(decode_header(bytes).has_value());
  // A span one byte shorter than the bytes just accepted is refused as well.
  EXPECT_FALSE(decode_header(std::span(bytes).first(4095)).has_value());
}

TEST(Header, ReadPicksTheNewerValidCopy) {
  struct Case {
    std::optional<std::uint32_t> a, b;  // nullopt: that copy is damaged
    std::optional<std::uint32_t> winner;
    std::uint8_t copy;
  };
  // Copy A sits at 1000 and copy B at 1000 + HEADER_SIZE. Equal counters go to A. 0xFFFFFFFF
  // against 1 also picks A, so the comparison is plainly numeric. A damaged copy loses to any
  // valid one, and two damaged copies fail.
  const Case cases[] = {
      {5, 6, 6, 1},
      {7, 7, 7, 0},
      {0xFFFFFFFF, 1, 0xFFFFFFFF, 0},
      {std::nullopt, 3, 3, 1},
      {9, std::nullopt, 9, 0},
      {std::nullopt, std::nullopt, std::nullopt, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto file = *native_file_system().create_new(dir / "h");
    for (int k = 0; k < 2; ++k) {
      const auto counter = k == 0 ? c.a : c.b;
      HeaderBytes bytes = encode_header(sample_header(counter.value_or(1)));
      // Flipping a bit at offset 50 without resealing makes this copy fail its digest check.
      if (!counter) bytes[50] ^= 1;
      ASSERT_TRUE(write_all_at(*file, bytes, 1000 + k * HEADER_SIZE).has_value());
    }
    auto got = read_header_copy(*file, 1000);
    if (!c.winner) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(format_vault_error(got.error()), "容器格式错误：不是有效的 .vyre 容器（头部损坏）");
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->header.write_counter, *c.winner);
      EXPECT_EQ(got->copy, c.copy);
    }
    // The file is closed and removed so that the next case's create_new, which refuses an existing
    // name, can make it again.
    file.reset();
    std::filesystem::remove(dir / "h");
  }
}

TEST(Header, ShortFiles) {
  TempDir dir;
  auto file = *native_file_system().create_new(dir / "h");
  ASSERT_TRUE(write_all_at(*file, encode_header(sample_header(4)), 0).has_value());
  auto only_a = read_header_copy(*file, 0);  // copy B lies past the end: taken as copy A
  ASSERT_TRUE(only_a.has_value());
  EXPECT_EQ(only_a->header.write_counter, 4u);
  // Cut to 100 bytes, read_header fails with the I/O read-past-end error rather than the
  // damaged-header format error.
  ASSERT_TRUE(file->set_length(100).has_value());
  auto tiny = read_header(*file, 0);
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(format_vault_error(tiny.error()), "文件读写失败：读取超出容器末尾");
}

// Reads the 4-byte little-endian write_counter at offset 28 of copy 0 (A) or copy 1 (B), straight
// from the host file.
std::uint32_t counter_on_disk(const std::filesystem::path& path, int copy) {
  auto bytes = test::read_file_bytes(path, copy * HEADER_SIZE + 28, 4);
  return load_u32_le(bytes.data());
}

TEST(HeaderRewrite, AlternatesAndNeverOverwritesTheOnlyValidCopy) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  { test::make_test_vault(path); }
  {
    auto v = unlock_container(path, test::TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(write_header(*v).has_value());  // equal counters: A is newest, B is written
    EXPECT_EQ(counter_on_disk(path, 1), 2u);
    // With B now holding 2, A is the older copy, so the next rewrite alternates back to A with
    // counter 3.
    ASSERT_TRUE(write_header(*v).has_value());
    EXPECT_EQ(counter_on_disk(path, 0), 3u);
  }
  test::flip_bit(path, 0 * HEADER_SIZE + 40);  // copy A (counter 3) damaged: B (2) is the only valid one
  {
    auto v = unlock_container(path, test::TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->header.write_counter, 2u);
    ASSERT_TRUE(write_header(*v).has_value());  // goes to A, the damaged copy
    EXPECT_EQ(counter_on_disk(path, 0), 3u);
    EXPECT_EQ(counter_on_disk(path, 1), 2u);
  }
}

// A rewrite that fails at its write or its flush never touches the other, valid copy: the
// vault opens whatever reached the disk, and the retry goes to the same copy again.
TEST(HeaderRewrite, AFailedRewriteIsRetriedOnTheSameCopy) {
  // Each fault hits only the first write or flush after unlock. dead_after_fault = false lets the
  // retry below go through normally.
  enum class Fault { FailWrite, TearWrite, FailFlush };
  for (Fault fault : {Fault::FailWrite, Fault::TearWrite, Fault::FailFlush}) {
    SCOPED_TRACE(static_cast<int>(fault));
    TempDir dir;
    const auto path = dir / "v.vyre";
    { test::make_test_vault(path); }
    const auto copy_a = test::read_file_bytes(path, 0, HEADER_SIZE);
    test::FaultFileSystem fs;
    auto v = unlock_container(path, test::TEST_PASSWORD, std::nullopt, {.fs = &fs});
    ASSERT_TRUE(v.has_value());
    fs.plan.dead_after_fault = false;
    switch (fault) {
      case Fault::FailWrite: fs.plan.fail_write = fs.plan.writes + 1; break;
      case Fault::TearWrite: fs.plan.tear_write = fs.plan.writes + 1; break;
      case Fault::FailFlush: fs.plan.fail_flush = fs.plan.flushes + 1; break;
    }
    ASSERT_FALSE(write_header(*v).has_value());  // aimed at copy B
    // Copy A is byte for byte unchanged, and the file still yields a header carrying the vault's
    // volume_id.
    EXPECT_EQ(test::read_file_bytes(path, 0, HEADER_SIZE), copy_a);
    auto on_disk = read_header(**native_file_system().open(path, OpenMode::ReadOnly), 0);
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(on_disk->volume_id, v->header.volume_id);
    ASSERT_TRUE(write_header(*v).has_value());  // B again, not the only sure copy A
    EXPECT_EQ(counter_on_disk(path, 1), 3u);
    EXPECT_EQ(test::read_file_bytes(path, 0, HEADER_SIZE), copy_a);
  }
}

TEST(HeaderRewrite, CounterWrapKeepsTheRewrittenHeaderNewest) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  {
    auto v = test::make_test_vault(path);
    // With the counter at its maximum the next value wraps. The expectations below show that
    // write_header then rewrites both copies, 1 and then 2, so the copy last written stays newest
    // by plain comparison.
    v.header.write_counter = 0xFFFFFFFF;
    v.header.created_at = 12345;
    ASSERT_TRUE(write_header(v).has_value());
    EXPECT_EQ(v.header.write_counter, 2u);  // 1 on the first copy written, 2 on the second
  }
  EXPECT_EQ(counter_on_disk(path, 0) + counter_on_disk(path, 1), 3u);  // both copies rewritten
  auto v = unlock_container(path, test::TEST_PASSWORD, std::nullopt);
  ASSERT_TRUE(v.has_value());
  // created_at survives the wrapped rewrite, so the unlocked header is one of the rewritten
  // copies.
  EXPECT_EQ(v->header.created_at, 12345);
}

}  // namespace
}  // namespace vyre
