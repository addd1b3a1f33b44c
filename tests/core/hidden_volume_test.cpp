// Hidden volume creation: layout inside the reserve, unlocking through the outer file,
// refusals that write nothing, and no failure point that leaves a header without an index.
#include "core/hidden_volume.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/expand.hpp"
#include "core/header.hpp"
#include "core/verify.hpp"
#include "fault_file.hpp"
#include "stored_file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;
using test::TEST_KDF;
using test::TEST_PASSWORD;

// The hidden-volume password used throughout. RefusalsWriteNothing checks that reusing the outer
// TEST_PASSWORD is refused.
constexpr std::string_view kHidden = "quiet room";

// The whole host file as bytes, used to show that a refused creation changed nothing anywhere in
// the container.
std::vector<std::uint8_t> whole_file(const std::filesystem::path& path) {
  return test::read_range(path, 0, std::filesystem::file_size(path));
}

// Builds an outer vault of 13 + reserve_mb MiB with reserve_mb MiB set aside. When fs is given,
// the vault's I/O goes through that FaultFileSystem, so its writes can be counted or torn.
Vault reserved_vault(const std::filesystem::path& path, std::uint64_t reserve_mb = 13,
                     test::FaultFileSystem* fs = nullptr) {
  return test::make_test_vault(path, {.size_mb = 13 + reserve_mb, .reserve_mb = reserve_mb, .fs = fs});
}

TEST(HiddenVolume, OpensWithItsPasswordAndLeavesTheOuterVolumeAlone) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  std::uint64_t reserve = 0;
  std::uint64_t outer_free = 0;
  {
    Vault outer = reserved_vault(path);
    test::store_file(outer, "outer.bin", test::pattern_bytes(2 * CHUNK_SIZE, 1));
    const Header before = outer.header;
    outer_free = free_bytes(outer);
    // hidden_offset in the outer header is where the reserve begins, and where
    // hidden_header_present looks for the hidden header.
    reserve = before.hidden_offset;

    // Size 0 asks for the largest volume the reserve holds. The surrounding spaces, tab and
    // ideographic space are trimmed from the name, leaving "secret name".
    ASSERT_TRUE(create_hidden_volume(outer, kHidden, 0, " \t secret name \u3000", TEST_KDF));
    // Creation bumps the outer write counter exactly once and leaves the outer flags and free
    // space as they were.
    EXPECT_EQ(outer.header.write_counter, before.write_counter + 1);
    EXPECT_EQ(outer.header.flags, before.flags);
    EXPECT_EQ(free_bytes(outer), outer_free);
    EXPECT_TRUE(hidden_header_present(*outer.file, reserve));
  }

  KeyfileDigest keyfile{};
  auto with_keyfile = unlock_container(path, kHidden, keyfile);
  // Adding a keyfile digest to the hidden password is rejected as WrongPassword.
  ASSERT_FALSE(with_keyfile);
  EXPECT_EQ(with_keyfile.error().kind, VaultErrorKind::WrongPassword);

  {
    auto hidden = unlock_container(path, kHidden, std::nullopt);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_TRUE(hidden->is_hidden);
    EXPECT_EQ(hidden->manifest.n, "secret name");
    EXPECT_TRUE(hidden->manifest.e.empty());
    // The data starts METADATA_SIZE past the reserve. Its length is the 13 MiB reserve minus the
    // metadata, rounded down to whole SLOT_SIZE slots.
    EXPECT_EQ(hidden->data_offset, reserve + METADATA_SIZE);
    EXPECT_EQ(hidden->data_len, (13 * 1048576 - METADATA_SIZE) / SLOT_SIZE * SLOT_SIZE);
    EXPECT_EQ(hidden->header.flags, FLAG_HIDDEN_RESERVE | FLAG_HIDDEN_VOLUME);
    test::store_file(*hidden, "inner.bin", test::pattern_bytes(CHUNK_SIZE + 1, 2));

    // Neither a hidden volume inside it nor an expansion of it.
    auto nested = create_hidden_volume(*hidden, "other", 0, "", TEST_KDF);
    ASSERT_FALSE(nested);
    EXPECT_EQ(format_vault_error(nested.error()), "操作不被支持：隐藏卷内不能再建隐藏卷");
    auto grown = expand_container(*hidden, 1);
    ASSERT_FALSE(grown);
    EXPECT_EQ(format_vault_error(grown.error()), "操作不被支持：容器已预留隐藏卷空间，无法在线扩容");
  }
  {
    auto hidden = unlock_container(path, kHidden, std::nullopt);
    ASSERT_TRUE(hidden.has_value());
    ASSERT_EQ(hidden->manifest.e.size(), 1u);
    // Reopened, the hidden volume lists the one stored file and passes verification.
    EXPECT_TRUE(verify_container(*hidden, true).ok);
  }
  auto outer = unlock_container(path, TEST_PASSWORD, std::nullopt);
  ASSERT_TRUE(outer.has_value());
  EXPECT_FALSE(outer->is_hidden);
  ASSERT_EQ(outer->manifest.e.size(), 1u);
  // The outer volume keeps its one file and the free space it reported before the hidden volume
  // existed.
  EXPECT_EQ(free_bytes(*outer), outer_free);
  EXPECT_TRUE(verify_container(*outer, true).ok);
}

TEST(HiddenVolume, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::uint64_t reserve_mb;  // 0: a vault without reserve
    std::string_view password;
    std::uint64_t size_mb;
    const char* error;
  };
  // An 8 MiB reserve holds at most 3 MB, which is below the minimum, so both an explicit 8 and
  // size 0 fail. A 13 MiB reserve allows up to 8 MB. 1 << 50 MB, whose byte count passes 64 bits,
  // gets the same over-reserve message instead of wrapping to a small size.
  const Case cases[] = {
      {"no reserve", 0, kHidden, 0, "操作不被支持：该容器创建时未预留隐藏卷空间，请新建容器时勾选"},
      {"below 8 MiB", 13, kHidden, 7, "操作不被支持：隐藏卷容量过小"},
      {"8 MiB reserve too small for 8 MiB", 8, kHidden, 8, "操作不被支持：隐藏卷容量超过预留空间（最大 3 MB）"},
      {"largest of an 8 MiB reserve", 8, kHidden, 0, "操作不被支持：隐藏卷容量过小"},
      {"above the reserve", 13, kHidden, 9, "操作不被支持：隐藏卷容量超过预留空间（最大 8 MB）"},
      {"bytes beyond 64 bits", 13, kHidden, std::uint64_t{1} << 50, "操作不被支持：隐藏卷容量超过预留空间（最大 8 MB）"},
      {"outer password", 13, TEST_PASSWORD, 0, "操作不被支持：隐藏卷口令不能与外层卷口令相同"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto path = dir / (std::string(c.name) + ".vyre");
    // A reserve_mb of 0 uses the plain test vault, which has no reserve.
    Vault v = c.reserve_mb ? reserved_vault(path, c.reserve_mb) : test::make_test_vault(path);
    const auto before = whole_file(path);
    auto r = create_hidden_volume(v, c.password, c.size_mb, "n", TEST_KDF);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(format_vault_error(r.error()), c.error) << c.name;
    EXPECT_TRUE(whole_file(path) == before) << c.name;
  }
}

TEST(HiddenVolume, SecondCreationIsRefused) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  Vault v = reserved_vault(path);
  // 8 MB is the largest volume a 13 MiB reserve allows, as the refusal cases show.
  ASSERT_TRUE(create_hidden_volume(v, kHidden, 8, "", TEST_KDF));
  const auto before = whole_file(path);
  auto again = create_hidden_volume(v, "another", 8, "", TEST_KDF);
  ASSERT_FALSE(again);
  EXPECT_EQ(format_vault_error(again.error()), "路径已存在：该容器已存在隐藏卷");
  EXPECT_TRUE(whole_file(path) == before);
}

// A power cut while the hidden password is changed can leave one header copy torn. The hidden
// volume still opens from the other, so the reserve must still count as taken: a second creation
// would wipe it.
TEST(HiddenVolume, OneDamagedHeaderCopyStillCountsAsAHiddenVolume) {
  TempDir dir;
  // Damages each of the hidden volume's two header copies in turn.
  for (const std::uint64_t damaged_copy : {0, 1}) {
    SCOPED_TRACE(damaged_copy);
    const auto path = dir / ("v" + std::to_string(damaged_copy) + ".vyre");
    std::uint64_t reserve = 0;
    {
      Vault outer = reserved_vault(path);
      reserve = outer.header.hidden_offset;
      ASSERT_TRUE(create_hidden_volume(outer, kHidden, 8, "", TEST_KDF));
    }
    {
      auto hidden = unlock_container(path, kHidden, std::nullopt);
      ASSERT_TRUE(hidden.has_value());
      test::store_file(*hidden, "inner.bin", test::pattern_bytes(CHUNK_SIZE + 1, 2));
    }
    // Flipping one bit at offset 100 of copy A or B inside the reserve breaks that copy's digest.
    test::flip_bit(path, reserve + damaged_copy * HEADER_SIZE + 100);

    auto outer = unlock_container(path, TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(outer.has_value());
    // hidden_header_present must still report a header when only one copy decodes.
    EXPECT_TRUE(hidden_header_present(*outer->file, reserve));
    const auto before = whole_file(path);
    auto again = create_hidden_volume(*outer, "another", 8, "", TEST_KDF);
    ASSERT_FALSE(again);
    EXPECT_EQ(format_vault_error(again.error()), "路径已存在：该容器已存在隐藏卷");
    EXPECT_TRUE(whole_file(path) == before);
    // Releases the outer vault and its file lock, so the same file can be unlocked with the hidden
    // password.
    drop_vault(std::move(*outer));

    auto hidden = unlock_container(path, kHidden, std::nullopt);
    ASSERT_TRUE(hidden.has_value());
    ASSERT_EQ(hidden->manifest.e.size(), 1u);
    EXPECT_EQ(hidden->manifest.e[0].p, "inner.bin");
    EXPECT_TRUE(verify_container(*hidden, true).ok);
  }
}

TEST(HiddenVolume, NoFailurePointLeavesAHeaderWithoutAnIndex) {
  // Count the writes of one creation, then tear each of them in turn: afterwards either no
  // hidden header exists (and creation can be retried) or the hidden volume opens.
  std::uint64_t writes = 0;
  {
    TempDir dir;
    test::FaultFileSystem fs;
    Vault v = reserved_vault(dir / "v.vyre", 13, &fs);
    // Writes made while the vault was built are excluded, so only those of create_hidden_volume
    // are counted.
    const std::uint64_t start = fs.plan.writes;
    ASSERT_TRUE(create_hidden_volume(v, kHidden, 0, "", TEST_KDF));
    writes = fs.plan.writes - start;
  }
  // More than four writes means the loop below tears several distinct steps of the creation.
  ASSERT_GT(writes, 4u);
  for (std::uint64_t k = 1; k <= writes; ++k) {
    TempDir dir;
    const auto path = dir / "v.vyre";
    test::FaultFileSystem fs;
    std::uint64_t reserve = 0;
    {
      Vault v = reserved_vault(path, 13, &fs);
      reserve = v.header.hidden_offset;
      // Tears the k-th write of this creation, with k running over every write counted above.
      fs.plan.tear_write = fs.plan.writes + k;
      EXPECT_FALSE(create_hidden_volume(v, kHidden, 0, "", TEST_KDF)) << k;
    }
    auto outer = unlock_container(path, TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(outer.has_value()) << k;
    // A header that is present must come with a working index, so the hidden volume unlocks. An
    // absent header must leave the reserve free, so a retry on the same outer vault succeeds.
    if (hidden_header_present(*outer->file, reserve)) {
      outer = std::unexpected(VaultError::internal("closed"));  // releases the file lock
      auto hidden = unlock_container(path, kHidden, std::nullopt);
      EXPECT_TRUE(hidden.has_value() && hidden->is_hidden) << "write " << k;
    } else {
      EXPECT_TRUE(create_hidden_volume(*outer, kHidden, 0, "", TEST_KDF)) << "write " << k;
    }
  }
}

}  // namespace
}  // namespace vyre
