/*
 * Drives create_container through a small helper that fills the option struct with the fast test
 * KDF. The tests then check what creation refuses, the on-disk layout it leaves, the two header
 * copies and two index generations it writes, how the display name is chosen, and that any failed
 * write or flush leaves no file. Each refusal case also asserts the target path is absent
 * afterwards. Cases use separate file names in one temporary directory because creation refuses a
 * path that already exists.
 */
#include <gtest/gtest.h>

#include "core/byte_io.hpp"
#include "core/create_container.hpp"
#include "core/index_copies.hpp"
#include "fault_file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;
using test::TEST_KDF;

// Only path, sizes, name, password and file system vary, and kdf is always TEST_KDF. A test that
// needs the product's default costs calls create_container directly instead.
VaultResult<Vault> create(const std::filesystem::path& path, std::uint64_t size_mb, std::uint64_t reserve_mb,
                          std::string_view name = "n", std::string_view password = "pw",
                          FileSystem* fs = nullptr) {
  return create_container({.path = path,
                           .password = password,
                           .size_mb = size_mb,
                           .name = name,
                           .reserve_mb = reserve_mb,
                           .kdf = TEST_KDF,
                           .fs = fs});
}

TEST(CreateContainer, SizeChecks) {
  struct Case {
    std::uint64_t size_mb, reserve_mb;
    std::string_view password;
    std::string error;  // empty: created
  };
  // The minimum grows with the reserve: 13 MB with none and 21 MB with an 8 MB reserve, so 20 + 8
  // fails and 21 + 8 passes. The empty-password case uses size 1, which is also too small, yet
  // expects the password message, so the password is checked first. A legal 100 MB size with a
  // reserve near half of UINT64_MAX must still be refused as too big.
  const Case cases[] = {
      {13, 0, "pw", ""},
      {12, 0, "pw", "操作不被支持：容器太小：至少需要 13 MB"},
      {20, 8, "pw", "操作不被支持：容器太小：至少需要 21 MB"},
      {21, 8, "pw", ""},
      {1, 0, "", "操作不被支持：口令不能为空"},
      {UINT64_MAX, 0, "pw", "操作不被支持：容器太大"},
      {100, UINT64_MAX / 2, "pw", "操作不被支持：容器太大"},
  };
  TempDir dir;
  int k = 0;
  for (const auto& c : cases) {
    // A fresh name per case stops an earlier successful creation from making a later case fail as
    // an existing path.
    const auto path = dir / ("v" + std::to_string(k++) + ".vyre");
    auto v = create(path, c.size_mb, c.reserve_mb, "n", c.password);
    if (c.error.empty()) {
      EXPECT_TRUE(v.has_value()) << c.size_mb;
    } else {
      ASSERT_FALSE(v.has_value()) << c.size_mb;
      EXPECT_EQ(format_vault_error(v.error()), c.error);
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST(CreateContainer, LayoutWithAndWithoutReserve) {
  TempDir dir;
  struct Case {
    std::uint64_t size_mb, reserve_mb;
    std::uint32_t flags;
    std::uint64_t hidden_offset, volume_end;
  };
  // Both cases share one hidden offset and 71 data slots, and the reserve only extends the file
  // past that offset: 21898352 − 13509744 = 8388608, exactly 8 × 1048576 bytes.
  const Case cases[] = {{13, 0, 0, 13509744, 13509744}, {21, 8, FLAG_HIDDEN_RESERVE, 13509744, 21898352}};
  for (const auto& c : cases) {
    const auto path = dir / ("v" + std::to_string(c.size_mb) + ".vyre");
    auto v = create(path, c.size_mb, c.reserve_mb);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->header.flags, c.flags);
    EXPECT_EQ(v->data_len, 71 * SLOT_SIZE);
    EXPECT_EQ(v->data_offset, METADATA_SIZE);
    EXPECT_EQ(v->header.hidden_offset, c.hidden_offset);
    EXPECT_EQ(v->header.volume_end, c.volume_end);
    EXPECT_EQ(std::filesystem::file_size(path), c.volume_end);
    EXPECT_EQ(v->slot_map.size(), 71u);
    EXPECT_EQ(used_slot_count(v->slot_map), 0u);
    // Generation 2 with live copy 1 matches the two index generations written at creation, with
    // the second copy holding the newer one.
    EXPECT_EQ(v->manifest.g, 2u);
    EXPECT_EQ(v->live_copy, 1);
    // Data slots and the reserve are never written at creation.
    EXPECT_EQ(test::read_file_bytes(path, METADATA_SIZE, 4096), std::vector<std::uint8_t>(4096, 0));
  }
}

TEST(CreateContainer, WritesTwoIdenticalHeadersAndTwoIndexGenerations) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  KeyfileDigest keyfile{};
  keyfile.fill(3);
  {
    auto v = create_container({.path = path, .password = "pw", .size_mb = 13, .name = "Docs",
                               .keyfile_digest = keyfile});  // the product's default costs
    ASSERT_TRUE(v.has_value());
  }
  // The two header copies sit back to back at the start, so bytes [0, HEADER_SIZE) must equal
  // [HEADER_SIZE, 2 × HEADER_SIZE).
  auto bytes = test::read_file_bytes(path, 0, INDEX_AREA_OFFSET);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + HEADER_SIZE, bytes.begin() + HEADER_SIZE));
  auto h = decode_header(std::span(bytes).first(HEADER_SIZE));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->write_counter, 1u);
  EXPECT_EQ((KdfParams{h->m_cost, h->t_cost, h->p_cost}), DEFAULT_KDF_PARAMS);
  for (int copy = 0; copy < 2; ++copy) {
    // The generation is a little-endian u64 four bytes into each index block: copy 0 holds 1 and
    // copy 1 holds 2.
    auto gen = test::read_file_bytes(path, INDEX_AREA_OFFSET + copy * INDEX_BLOCK_SIZE + 4, 8);
    EXPECT_EQ(load_u64_le(gen.data()), static_cast<std::uint64_t>(copy + 1));
  }
  auto v = unlock_container(path, "pw", keyfile);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->manifest.n, "Docs");
  EXPECT_TRUE(v->manifest.e.empty());
}

TEST(CreateContainer, DisplayName) {
  TempDir dir;
  struct Case {
    const char* file;
    const char* name;
    const char* expected;
  };
  // A blank or white-space-only name falls back to the file name with only its last extension
  // removed, so b.c.vyre gives b.c. The names .vyre and noext have no extension to drop and stay
  // whole. A name that is given is trimmed at both ends.
  const Case cases[] = {
      {"b.c.vyre", "", "b.c"},
      {"plain.vyre", "   ", "plain"},
      {"x.vyre", " x ", "x"},
      {"y.vyre", "\xE3\x80\x80名字\t\n", "名字"},  // U+3000 is white space too
      {".vyre", "", ".vyre"},
      {"noext", "", "noext"},
  };
  for (const auto& c : cases) {
    auto v = create(dir / c.file, 13, 0, c.name);
    ASSERT_TRUE(v.has_value()) << c.file;
    EXPECT_EQ(v->manifest.n, c.expected) << c.file;
  }
  EXPECT_EQ(default_vault_name(), "新建保险库");
}

TEST(CreateContainer, SomethingInTheWay) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  { std::ofstream(dir / "file") << "keep me"; }
  for (const char* name : {"folder", "file"}) {
    auto v = create(dir / name, 13, 0);
    ASSERT_FALSE(v.has_value());
    // An existing folder or file at the path is refused with the path in the message, and the
    // existing file keeps its seven bytes.
    EXPECT_EQ(format_vault_error(v.error()), "路径已存在：" + (dir / name).string());
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "file"), 7u);
}

TEST(CreateContainer, WrongKeyfileOrNoneDoesNotOpen) {
  TempDir dir;
  KeyfileDigest keyfile{};
  keyfile.fill(1);
  { test::make_test_vault(dir / "v.vyre", {.keyfile_digest = keyfile}); }
  KeyfileDigest other = keyfile;
  other[0] = 2;
  // Changing one byte of the keyfile digest, or giving no keyfile at all, fails with the same
  // WrongPassword kind as a bad password.
  EXPECT_EQ(unlock_container(dir / "v.vyre", test::TEST_PASSWORD, other).error().kind,
            VaultErrorKind::WrongPassword);
  EXPECT_EQ(unlock_container(dir / "v.vyre", test::TEST_PASSWORD, std::nullopt).error().kind,
            VaultErrorKind::WrongPassword);
}

// A creation that fails part-way reports the error and leaves no half-made vault behind.
TEST(CreateContainer, FailureAtAnyWriteOrFlushLeavesNoFile) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  test::FaultFileSystem probe;
  std::uint64_t writes = 0;
  std::uint64_t flushes = 0;
  {
    auto v = create(path, 13, 0, "n", "pw", &probe);
    ASSERT_TRUE(v.has_value());
    writes = probe.plan.writes;
    flushes = probe.plan.flushes;  // counted before closing the vault flushes once more
  }
  // The probe run left a complete vault behind, and it must go because creation refuses an
  // existing path.
  std::filesystem::remove(path);
  ASSERT_GE(writes, 5u);
  // Each n fails exactly one operation: the first writes values tear that numbered write, and the
  // rest fail flush n − writes. With writes = 5 and flushes = 2, n = 1..5 tear writes 1..5, while
  // n = 6 and 7 fail flushes 1 and 2.
  for (std::uint64_t n = 1; n <= writes + flushes; ++n) {
    test::FaultFileSystem fs;
    if (n <= writes)
      fs.plan.tear_write = n;
    else
      fs.plan.fail_flush = n - writes;
    auto v = create(path, 13, 0, "n", "pw", &fs);
    ASSERT_FALSE(v.has_value()) << n;
    EXPECT_EQ(v.error().kind, VaultErrorKind::Io) << n;
    EXPECT_FALSE(std::filesystem::exists(path)) << n;
  }
}

}  // namespace
}  // namespace vyre
