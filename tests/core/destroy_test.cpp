// Destruction: only the outer password (and keyfile) deletes the file; every refusal leaves it
// in place, and the file deleted is always the one whose header was checked.
#include "core/destroy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/hidden_volume.hpp"
#include "core/platform/deletable_file.hpp"
#include "stored_file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;
using test::TEST_KDF;
using test::TEST_PASSWORD;

// The keyfile digest given at creation must accompany the password for the deletion to go ahead.
TEST(Destroy, RightPasswordAndKeyfileDeleteTheFile) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  KeyfileDigest keyfile{};
  keyfile.fill(7);
  { Vault v = test::make_test_vault(path, {.keyfile_digest = keyfile}); }
  ASSERT_TRUE(destroy_container(path, TEST_PASSWORD, keyfile));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Destroy, RefusalsLeaveTheFileInPlace) {
  TempDir dir;
  const auto with_keyfile = dir / "keyfile.vyre";
  const auto with_hidden = dir / "hidden.vyre";
  const auto not_vault = dir / "notes.txt";
  KeyfileDigest keyfile{};
  keyfile.fill(7);
  { Vault v = test::make_test_vault(with_keyfile, {.keyfile_digest = keyfile}); }
  {
    // The 13 MB reserve in a 26 MB container leaves room for the hidden volume created next, which
    // has its own password.
    Vault v = test::make_test_vault(with_hidden, {.size_mb = 26, .reserve_mb = 13});
    ASSERT_TRUE(create_hidden_volume(v, "hidden one", 0, "", TEST_KDF));
  }
  // A plain 10000-byte text file is not a vault and is reported as having a damaged header.
  std::ofstream(not_vault) << std::string(10000, 'x');

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string_view password;
    std::optional<KeyfileDigest> keyfile;
    std::string error;
  };
  // A missing keyfile, a wrong password and the hidden volume's password all give the same
  // message, so a refusal does not say which one failed.
  const Case cases[] = {
      {"keyfile missing", with_keyfile, TEST_PASSWORD, std::nullopt, "口令错误或容器不是该口令创建"},
      {"wrong password", with_keyfile, "nope", keyfile, "口令错误或容器不是该口令创建"},
      {"hidden password", with_hidden, "hidden one", std::nullopt, "口令错误或容器不是该口令创建"},
      {"not a vault", not_vault, TEST_PASSWORD, std::nullopt, "容器格式错误：不是有效的 .vyre 容器（头部损坏）"},
      {"missing file", dir / "gone.vyre", TEST_PASSWORD, std::nullopt,
       "路径不存在：" + display_path(dir / "gone.vyre")},
  };
  for (const Case& c : cases) {
    auto r = destroy_container(c.path, c.password, c.keyfile);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(format_vault_error(r.error()), c.error) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(with_keyfile));
  EXPECT_TRUE(std::filesystem::exists(with_hidden));
  EXPECT_TRUE(std::filesystem::exists(not_vault));
  // Each refused file still opens as before.
  EXPECT_TRUE(unlock_container(with_hidden, "hidden one", std::nullopt).has_value());
}

TEST(Destroy, FileOpenAsAVaultIsNotDeleted) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  // v keeps the vault open for the whole test, and destroy must fail with Io while it is open.
  // Storing a file afterwards shows the open vault still works.
  Vault v = test::make_test_vault(path);
  auto r = destroy_container(path, TEST_PASSWORD, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultErrorKind::Io);
  EXPECT_TRUE(std::filesystem::exists(path));
  test::store_file(v, "still.bin", test::pattern_bytes(100, 1));  // the vault is unharmed
}

// Given a link, the vault file it leads to is destroyed and the link goes with it, so nothing is
// left pointing at nothing; a wrong password leaves both.
TEST(Destroy, ThroughALinkDestroysTheVaultFileAndTheLink) {
  TempDir dir;
  const auto real = dir / "vaults" / "v.vyre";
  const auto link = dir / "shortcuts" / "v.vyre";
  std::filesystem::create_directories(real.parent_path());
  std::filesystem::create_directories(link.parent_path());
  { Vault v = test::make_test_vault(real); }
  // The link target is relative to the link's own folder, so ../vaults/v.vyre from shortcuts
  // reaches the real file.
  std::filesystem::create_symlink("../vaults/v.vyre", link);

  auto refused = destroy_container(link, "nope", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, VaultErrorKind::WrongPassword);
  EXPECT_TRUE(std::filesystem::exists(real));
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  auto done = destroy_container(link, TEST_PASSWORD, std::nullopt);
  ASSERT_TRUE(done) << format_vault_error(done.error());
  // symlink_status does not follow links, so these checks pass only when nothing at all remains at
  // either path, not even a dangling link.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(real)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(Destroy, LinkReplacedAfterCheckingIsLeftAlone) {
  TempDir dir;
  const auto link = dir / "v.vyre";
  std::ofstream(dir / "checked") << "checked";
  std::ofstream(dir / "other") << "other";
  std::filesystem::create_symlink(dir / "checked", link);

  // open_for_deletion is given the link and holds what it led to at that moment. The link is then
  // swapped to point at other before remove runs.
  auto held = open_for_deletion(link);
  ASSERT_TRUE(held.has_value());
  std::filesystem::remove(link);
  std::filesystem::create_symlink(dir / "other", link);
  ASSERT_TRUE((*held)->remove().has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "checked"));  // the file checked is the one deleted
  // The new link is not the one that was checked, so unlike destruction through a link it stays,
  // and other is untouched.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(dir / "other"));
}

TEST(Destroy, FileReplacedAfterCheckingIsNotDeleted) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  const auto other = dir / "other";
  std::ofstream(path) << "checked";
  std::ofstream(other) << "swapped in";

  auto held = open_for_deletion(path);
  ASSERT_TRUE(held.has_value());
  // Renaming other over the path replaces the file the handle checked. remove must then refuse,
  // and the swapped-in content stays readable at the path.
  std::filesystem::rename(other, path);
  auto r = (*held)->remove();
  ASSERT_FALSE(r.has_value());
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "swapped in");

  // Held and unchanged: deleted.
  auto again = open_for_deletion(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->remove().has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vyre
