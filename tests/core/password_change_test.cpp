// Password change: the old password stops opening the volume (whichever header copy survives),
// the new one opens it, data stays, and a failed change leaves the old password in effect.
#include "core/password_change.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/header.hpp"
#include "core/hidden_volume.hpp"
#include "fault_file.hpp"
#include "stored_file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;
using test::TEST_KDF;
using test::TEST_PASSWORD;

constexpr std::string_view kNewPassword = "battery staple";
constexpr KdfParams kNewKdf{512, 2, 1};

bool opens(const std::filesystem::path& path, std::string_view password,
           const std::optional<KeyfileDigest>& keyfile = std::nullopt) {
  auto v = unlock_container(path, password, keyfile);
  if (!v) {
    EXPECT_EQ(v.error().kind, VaultErrorKind::WrongPassword) << format_vault_error(v.error());
  }
  return v.has_value();
}

std::uint8_t newest_header_copy(const std::filesystem::path& path) {
  auto file = native_file_system().open(path, OpenMode::ReadOnly);
  EXPECT_TRUE(file.has_value());
  auto copy = read_header_copy(**file, 0);
  EXPECT_TRUE(copy.has_value());
  return copy->copy;
}

TEST(PasswordChange, OldPasswordNeverOpensAgainWhicheverCopySurvives) {
  enum class Damage { None, Newest, Older };
  for (Damage damage : {Damage::None, Damage::Newest, Damage::Older}) {
    TempDir dir;
    const auto path = dir / "v.vyre";
    {
      Vault v = test::make_test_vault(path);
      test::store_file(v, "keep.bin", test::pattern_bytes(1000, 5));
      ASSERT_TRUE(change_container_password(v, TEST_PASSWORD, kNewPassword, std::nullopt, kNewKdf));
      EXPECT_EQ(v.header.m_cost, kNewKdf.m_cost);
      EXPECT_EQ(v.header.t_cost, kNewKdf.t_cost);
      EXPECT_EQ(v.header.p_cost, kNewKdf.p_cost);
    }
    const std::uint8_t newest = newest_header_copy(path);
    if (damage != Damage::None) {
      const std::uint8_t hit = damage == Damage::Newest ? newest : 1 - newest;
      test::flip_bit(path, hit * HEADER_SIZE + 200);
    }
    EXPECT_FALSE(opens(path, TEST_PASSWORD)) << static_cast<int>(damage);
    auto v = unlock_container(path, kNewPassword, std::nullopt);
    ASSERT_TRUE(v.has_value()) << static_cast<int>(damage);
    ASSERT_EQ(v->manifest.e.size(), 1u);
    EXPECT_EQ(v->manifest.e[0].p, "keep.bin");
  }
}

TEST(PasswordChange, RefusalsChangeNothing) {
  TempDir dir;
  Vault v = test::make_test_vault(dir / "v.vyre");
  const Header before = v.header;

  auto empty = change_container_password(v, TEST_PASSWORD, "", std::nullopt, kNewKdf);
  ASSERT_FALSE(empty);
  EXPECT_EQ(format_vault_error(empty.error()), "操作不被支持：口令不能为空");

  auto wrong = change_container_password(v, "not it", kNewPassword, std::nullopt, kNewKdf);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, VaultErrorKind::WrongPassword);
  EXPECT_EQ(v.header, before);
}

constexpr std::string_view kHiddenPassword = "quiet room";

// A vault whose reserve holds a hidden volume; each volume stores one file named after it.
void make_vault_with_hidden_volume(const std::filesystem::path& path,
                                   const std::optional<KeyfileDigest>& outer_keyfile = std::nullopt) {
  Vault outer = test::make_test_vault(path, {.size_mb = 26, .reserve_mb = 13, .keyfile_digest = outer_keyfile});
  test::store_file(outer, "outer.bin", test::pattern_bytes(100, 1));
  ASSERT_TRUE(create_hidden_volume(outer, kHiddenPassword, 0, "h", TEST_KDF));
  drop_vault(std::move(outer));
  auto hidden = unlock_container(path, kHiddenPassword, std::nullopt);
  ASSERT_TRUE(hidden.has_value());
  test::store_file(*hidden, "hidden.bin", test::pattern_bytes(100, 2));
}

// Which volume `password` opens, by the one file it holds; "" when none opens.
std::string volume_opened_by(const std::filesystem::path& path, std::string_view password,
                             const std::optional<KeyfileDigest>& keyfile = std::nullopt) {
  auto v = unlock_container(path, password, keyfile);
  if (!v || v->manifest.e.size() != 1) return "";
  return (v->is_hidden ? "hidden:" : "outer:") + v->manifest.e[0].p;
}

// Unlocking tries the outer volume first, so either volume taking the other's password would
// lose the hidden one for good: both directions are refused before anything is written.
TEST(PasswordChange, RefusesAPasswordThatOpensTheOtherVolume) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  make_vault_with_hidden_volume(path);
  const auto before = test::read_file_bytes(path);
  const struct {
    std::string_view open_with, old_password, new_password;
  } cases[] = {
      {TEST_PASSWORD, TEST_PASSWORD, kHiddenPassword},
      {kHiddenPassword, kHiddenPassword, TEST_PASSWORD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open_with);
    auto v = unlock_container(path, c.open_with, std::nullopt);
    ASSERT_TRUE(v.has_value());
    auto r = change_container_password(*v, c.old_password, c.new_password, std::nullopt, kNewKdf);
    ASSERT_FALSE(r);
    EXPECT_EQ(format_vault_error(r.error()), "操作不被支持：隐藏卷口令不能与外层卷口令相同");
  }
  EXPECT_TRUE(test::read_file_bytes(path) == before);
  EXPECT_EQ(volume_opened_by(path, TEST_PASSWORD), "outer:outer.bin");
  EXPECT_EQ(volume_opened_by(path, kHiddenPassword), "hidden:hidden.bin");
}

// A hidden header whose Argon2id costs no derivation accepts opens with no password, so it
// cannot clash with the new one: the change goes on instead of failing on the costs.
TEST(PasswordChange, HiddenHeaderWithImpossibleCostsDoesNotBlockTheOuterChange) {
  TempDir dir;
  const struct {
    const char* what;
    KdfParams costs;
  } cases[] = {
      {"no passes", {TEST_KDF.m_cost, 0, TEST_KDF.p_cost}},
      {"too little memory for its lanes", {8, 1, 2}},
      {"more memory than Argon2id allows", {MAX_KDF_M_COST + 1, 1, 1}},
      {"more lanes than any machine here derives with", {65536, 1, MAX_KDF_LANES + 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / (std::string(c.what) + ".vyre");
    make_vault_with_hidden_volume(path);
    {
      auto file = native_file_system().open(path, OpenMode::ReadWrite);
      ASSERT_TRUE(file.has_value());
      auto outer = read_header(**file, 0);
      ASSERT_TRUE(outer.has_value());
      auto hidden = read_header(**file, outer->hidden_offset);
      ASSERT_TRUE(hidden.has_value());
      hidden->m_cost = c.costs.m_cost;
      hidden->t_cost = c.costs.t_cost;
      hidden->p_cost = c.costs.p_cost;
      const auto bytes = encode_header(*hidden);
      for (std::uint64_t copy : {0, 1})
        test::patch_file(path, outer->hidden_offset + copy * HEADER_SIZE, {bytes.begin(), bytes.end()});
    }
    auto v = unlock_container(path, TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(v.has_value());
    auto changed = change_container_password(*v, TEST_PASSWORD, kNewPassword, std::nullopt, kNewKdf);
    ASSERT_TRUE(changed) << format_vault_error(changed.error());
    drop_vault(std::move(*v));
    EXPECT_EQ(volume_opened_by(path, kNewPassword), "outer:outer.bin");
  }
}

TEST(PasswordChange, EitherVolumeTakesAPasswordThatLeavesTheOtherReachable) {
  TempDir dir;
  {
    const auto path = dir / "plain.vyre";
    make_vault_with_hidden_volume(path);
    for (auto [old_password, new_password] : {std::pair{TEST_PASSWORD, kNewPassword},
                                              std::pair{kHiddenPassword, std::string_view("new hush")}}) {
      auto v = unlock_container(path, old_password, std::nullopt);
      ASSERT_TRUE(v.has_value());
      ASSERT_TRUE(change_container_password(*v, old_password, new_password, std::nullopt, kNewKdf));
    }
    EXPECT_EQ(volume_opened_by(path, kNewPassword), "outer:outer.bin");
    EXPECT_EQ(volume_opened_by(path, "new hush"), "hidden:hidden.bin");
    EXPECT_EQ(volume_opened_by(path, TEST_PASSWORD), "");
    EXPECT_EQ(volume_opened_by(path, kHiddenPassword), "");
  }
  {
    // The hidden volume opens only without a keyfile, so an outer volume sealed with one may
    // share the hidden password: each stays reachable.
    const auto path = dir / "keyfile.vyre";
    KeyfileDigest keyfile{};
    keyfile.fill(0x5A);
    make_vault_with_hidden_volume(path, keyfile);
    auto v = unlock_container(path, TEST_PASSWORD, keyfile);
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(change_container_password(*v, TEST_PASSWORD, kHiddenPassword, keyfile, kNewKdf));
    drop_vault(std::move(*v));
    EXPECT_EQ(volume_opened_by(path, kHiddenPassword, keyfile), "outer:outer.bin");
    EXPECT_EQ(volume_opened_by(path, kHiddenPassword), "hidden:hidden.bin");
  }
}

TEST(PasswordChange, SamePasswordRewrapsUnderFreshSaltAndNonce) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  {
    Vault v = test::make_test_vault(path);
    const Header before = v.header;
    ASSERT_TRUE(change_container_password(v, TEST_PASSWORD, TEST_PASSWORD, std::nullopt, TEST_KDF));
    EXPECT_NE(v.header.kdf_salt, before.kdf_salt);
    EXPECT_NE(v.header.wrap_nonce, before.wrap_nonce);
    EXPECT_NE(v.header.wrapped_key, before.wrapped_key);
    EXPECT_EQ(v.header.key_check, before.key_check);
    EXPECT_EQ(v.header.volume_id, before.volume_id);
  }
  EXPECT_TRUE(opens(path, TEST_PASSWORD));
}

TEST(PasswordChange, KeyfileServesOldAndNewPassword) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  KeyfileDigest keyfile{};
  keyfile.fill(0x5A);
  {
    Vault v = test::make_test_vault(path, {.keyfile_digest = keyfile});
    auto without = change_container_password(v, TEST_PASSWORD, kNewPassword, std::nullopt, kNewKdf);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().kind, VaultErrorKind::WrongPassword);
    ASSERT_TRUE(change_container_password(v, TEST_PASSWORD, kNewPassword, keyfile, kNewKdf));
  }
  EXPECT_FALSE(opens(path, kNewPassword));
  EXPECT_FALSE(opens(path, TEST_PASSWORD, keyfile));
  EXPECT_TRUE(opens(path, kNewPassword, keyfile));
}

// After a failure at any write or flush of the change, what the user is told is what opens
// the vault: the old password, not the new one. Only when the disk stops taking writes
// altogether can the new wrapping stay on disk; then exactly one of the two opens.
TEST(PasswordChange, EveryFailedWriteOrFlushLeavesTheOldPasswordInEffect) {
  TempDir dir;
  const auto base = dir / "base.vyre";
  {
    Vault v = test::make_test_vault(base);
    test::store_file(v, "keep.bin", test::pattern_bytes(1000, 5));
  }
  {
    // The change writes each header copy once and flushes after each.
    const auto path = dir / "probe.vyre";
    std::filesystem::copy_file(base, path);
    test::FaultFileSystem probe;
    auto v = unlock_container(path, TEST_PASSWORD, std::nullopt, {.fs = &probe});
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(change_container_password(*v, TEST_PASSWORD, kNewPassword, std::nullopt, kNewKdf));
    ASSERT_EQ(probe.plan.writes, 2u);
    ASSERT_EQ(probe.plan.flushes, 2u);
  }

  for (const test::FaultPoint& point : test::every_fault_point(2, 2)) {
    SCOPED_TRACE(point.describe());
    const auto path = dir / "v.vyre";
    std::filesystem::remove(path);
    std::filesystem::copy_file(base, path);
    test::FaultFileSystem fs;
    {
      auto v = unlock_container(path, TEST_PASSWORD, std::nullopt, {.fs = &fs});
      ASSERT_TRUE(v.has_value());
      const Header before = v->header;
      point.arm(fs.plan);
      auto r = change_container_password(*v, TEST_PASSWORD, kNewPassword, std::nullopt, kNewKdf);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, VaultErrorKind::Io);
      EXPECT_EQ(v->header.kdf_salt, before.kdf_salt);
      EXPECT_EQ(v->header.wrapped_key, before.wrapped_key);
      EXPECT_EQ(v->header.m_cost, before.m_cost);
      if (!point.device_dies) {
        // Both copies hold the old wrapping again, so damage to either cannot bring the
        // new password back.
        for (std::uint8_t copy : {0, 1}) {
          const auto bytes = test::read_file_bytes(path, copy * HEADER_SIZE, HEADER_SIZE);
          auto h = decode_header(bytes);
          ASSERT_TRUE(h.has_value()) << int{copy};
          EXPECT_EQ(h->wrapped_key, before.wrapped_key) << int{copy};
        }
      }
    }
    const bool old_opens = opens(path, TEST_PASSWORD);
    const bool new_opens = opens(path, kNewPassword);
    if (point.device_dies) {
      EXPECT_NE(old_opens, new_opens);
    } else {
      EXPECT_TRUE(old_opens);
      EXPECT_FALSE(new_opens);
    }
  }
}

}  // namespace
}  // namespace vyre
