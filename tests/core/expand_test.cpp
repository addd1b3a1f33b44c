// Expansion: whole slots added at the end of the file, refused with a reserve or past the
// format's limits, and never left unopenable when a header write or flush fails.
#include "core/expand.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/header.hpp"
#include "core/verify.hpp"
#include "fault_file.hpp"
#include "stored_file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;
using test::TEST_PASSWORD;

TEST(Expand, AddsWholeSlotsAtTheEndOfTheFile) {
  struct Case {
    std::uint64_t extra_mb;
    std::uint64_t added_slots;
  };
  for (const Case c : {Case{1, 8}, Case{100, 800}, Case{4096, 32765}}) {
    TempDir dir;
    const auto path = dir / "v.vyre";
    std::uint64_t capacity = 0;
    {
      Vault v = test::make_test_vault(path);  // 13 MiB: 71 slots
      ASSERT_EQ(slot_count(v.data_len), 71u);
      test::store_file(v, "a.bin", test::pattern_bytes(3 * CHUNK_SIZE, 1));
      const std::uint64_t free_before = free_bytes(v);
      auto r = expand_container(v, c.extra_mb);
      ASSERT_TRUE(r.has_value()) << c.extra_mb;
      capacity = (71 + c.added_slots) * SLOT_SIZE;
      EXPECT_EQ(r->capacity_bytes, capacity) << c.extra_mb;
      EXPECT_EQ(r->free_bytes, free_before + c.added_slots * SLOT_SIZE) << c.extra_mb;
      EXPECT_EQ(v.slot_map.size(), 71 + c.added_slots);
      EXPECT_EQ(v.header.volume_end, v.data_offset + capacity);
      EXPECT_EQ(v.header.hidden_offset, v.header.volume_end);
      EXPECT_EQ(std::filesystem::file_size(path), v.header.volume_end);
    }
    auto again = unlock_container(path, TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(vault_info(*again).capacity_bytes, capacity);
    EXPECT_TRUE(verify_container(*again, true).ok);
  }
}

TEST(Expand, NewSlotsTakeDataWhenTheOldAreaIsFull) {
  // 71 slots: 10,355,952 bytes after one more MiB (8 slots).
  TempDir dir;
  const auto path = dir / "v.vyre";
  {
    Vault v = test::make_test_vault(path);
    test::store_file(v, "full.bin", test::pattern_bytes(71 * CHUNK_SIZE, 2));
    EXPECT_EQ(free_bytes(v), 0u);
    auto r = expand_container(v, 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->capacity_bytes, 10'355'952u);
    EXPECT_EQ(r->free_bytes, 8 * SLOT_SIZE);
    test::store_file(v, "more.bin", test::pattern_bytes(8 * CHUNK_SIZE, 3));
    EXPECT_EQ(free_bytes(v), 0u);
  }
  auto again = unlock_container(path, TEST_PASSWORD, std::nullopt);
  ASSERT_TRUE(again.has_value());
  const VerifyReport report = verify_container(*again, true);
  EXPECT_EQ(report.chunks, 79u);
  EXPECT_TRUE(report.ok);
}

TEST(Expand, RefusalsLeaveVaultAndFileUnchanged) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint64_t reserve_mb;
    std::uint64_t extra_mb;
    const char* error;
  };
  const Case cases[] = {
      {"reserve", 13, 1, "操作不被支持：容器已预留隐藏卷空间，无法在线扩容"},
      {"beyond 32-bit slots", 0, std::uint64_t{1} << 40, "操作不被支持：扩容容量超出上限"},
      {"bytes beyond 64 bits", 0, std::numeric_limits<std::uint64_t>::max(), "操作不被支持：扩容容量超出上限"},
  };
  for (const Case& c : cases) {
    const auto path = dir / (std::string(c.name) + ".vyre");
    Vault v = test::make_test_vault(path, {.size_mb = 13 + c.reserve_mb, .reserve_mb = c.reserve_mb});
    const Header header = v.header;
    const auto length = std::filesystem::file_size(path);
    const auto head = test::read_range(path, 0, 2 * HEADER_SIZE);
    auto r = expand_container(v, c.extra_mb);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(format_vault_error(r.error()), c.error) << c.name;
    EXPECT_EQ(v.header, header) << c.name;
    EXPECT_EQ(std::filesystem::file_size(path), length) << c.name;
    EXPECT_EQ(test::read_range(path, 0, 2 * HEADER_SIZE), head) << c.name;
  }
}

// A failure at any write or flush of an expansion is reported, the vault keeps its old size in
// memory and stays usable, and the file is never cut back under a header that may name the
// larger size: it opens afterwards with the size the user was told, or, when the disk stops
// taking writes altogether, with the old or the new size.
TEST(Expand, EveryFailedWriteOrFlushLeavesAVaultThatOpens) {
  TempDir dir;
  const auto base = dir / "base.vyre";
  { Vault v = test::make_test_vault(base); }
  const std::uint64_t old_len = 71 * SLOT_SIZE;
  const std::uint64_t new_len = old_len + 8 * SLOT_SIZE;

  test::FaultFileSystem probe;
  std::uint64_t writes = 0;
  std::uint64_t flushes = 0;
  {
    const auto path = dir / "probe.vyre";
    std::filesystem::copy_file(base, path);
    auto v = unlock_container(path, TEST_PASSWORD, std::nullopt, {.fs = &probe});
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(expand_container(*v, 1).has_value());
    writes = probe.plan.writes;
    flushes = probe.plan.flushes;
  }
  ASSERT_GE(writes, 1u);
  ASSERT_GE(flushes, 1u);

  for (const test::FaultPoint& point : test::every_fault_point(writes, flushes)) {
    SCOPED_TRACE(point.describe());
    const auto path = dir / "v.vyre";
    std::filesystem::remove(path);
    std::filesystem::copy_file(base, path);
    test::FaultFileSystem fs;
    {
      auto v = unlock_container(path, TEST_PASSWORD, std::nullopt, {.fs = &fs});
      ASSERT_TRUE(v.has_value());
      point.arm(fs.plan);
      auto r = expand_container(*v, 1);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, VaultErrorKind::Io);
      EXPECT_EQ(v->data_len, old_len);
      EXPECT_EQ(v->header.data_len, old_len);
      EXPECT_EQ(v->slot_map.size(), slot_count(old_len));
      EXPECT_GE(std::filesystem::file_size(path), v->data_offset + new_len);
      if (!point.device_dies) {
        // What the disk holds now is what the user was told: the old size.
        auto file = native_file_system().open(path, OpenMode::ReadOnly);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(read_header(**file, 0)->data_len, old_len);
        test::store_file(*v, "after.bin", test::pattern_bytes(1000, 4));
        auto retry = expand_container(*v, 1);
        ASSERT_TRUE(retry.has_value());
        EXPECT_EQ(retry->capacity_bytes, new_len);
      }
    }
    auto again = unlock_container(path, TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(again.has_value()) << format_vault_error(again.error());
    if (point.device_dies) {
      EXPECT_TRUE(again->data_len == old_len || again->data_len == new_len) << again->data_len;
    } else {
      EXPECT_EQ(again->data_len, new_len);  // the retry's
      EXPECT_TRUE(verify_container(*again, true).ok);
    }
  }
}

}  // namespace
}  // namespace vyre
