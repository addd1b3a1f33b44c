// The audit copy's destination is held by a handle once checked: a folder link along the path
// swapped after the check, or the open vault moved to the target's name after it, never lets the
// copy replace the vault.
#include "app/audit_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/app_state.hpp"
#include "app_test_support.hpp"
#include "core/swapping_output.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;

struct OpenVaultApp {
  OpenVaultApp() : app(dir.path()) {
    app.context.audit_uploader = nullptr;
    app.context.registry->register_state(
        std::make_shared<AppState>(Settings{}, app.clock->now(), app.context.clock.monotonic_now));
    fs::create_directories(dir / "vaults");
    EXPECT_TRUE(install_open_vault(app.context.state(), test::make_test_vault(vault)));
    vault_bytes = test::read_file_bytes(vault);
  }
  test::TempDir dir;
  test::TestApp app;
  fs::path vault = dir / "vaults" / "v.vyre";
  std::vector<std::uint8_t> vault_bytes;
};

TEST(AuditCopy, AFolderLinkSwappedAfterTheCheckDoesNotMoveTheWrite) {
  OpenVaultApp a;
  fs::create_directories(a.dir / "real");
  fs::create_directory_symlink(a.dir / "real", a.dir / "link");
  test::SwappingOutput output;
  output.at = 1;  // the destination folder is held
  output.change = [&] {
    fs::remove(a.dir / "link");
    fs::create_directory_symlink(a.dir / "vaults", a.dir / "link");
  };

  auto written = write_audit_copy(a.app.context, a.dir / "link" / "v.vyre", "copy\n", output);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(fs::read_symlink(a.dir / "link"), a.dir / "vaults");
  EXPECT_TRUE(test::read_file_bytes(a.vault) == a.vault_bytes);
  const auto copy = test::read_file_bytes(a.dir / "real" / "v.vyre");
  EXPECT_EQ(std::string(copy.begin(), copy.end()), "copy\n");
}

TEST(AuditCopy, TheVaultMovedToTheTargetAfterTheCheckIsRefusedAtTheRename) {
  OpenVaultApp a;
  fs::create_directories(a.dir / "out");
  const fs::path target = a.dir / "out" / "audit-copy.jsonl";
  test::SwappingOutput output;
  output.at = 2;  // the new file is made in the held folder
  output.change = [&] { fs::rename(a.vault, target); };

  auto written = write_audit_copy(a.app.context, target, "copy\n", output);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "导出目标是当前打开的保险库文件");
  EXPECT_TRUE(test::read_file_bytes(target) == a.vault_bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(a.dir / "out"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vyre
