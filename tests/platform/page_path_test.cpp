// The quick commands' checks on paths the page names, with names outside any narrow code page.
#include "app/commands/page_path.hpp"

#include <gtest/gtest.h>

#include "core/platform/host_text.hpp"
#include "platform/platform_test_support.hpp"

namespace vyre {
namespace {

using test::ScratchDir;
using test::utf8;

// The same name is checked before and after the file is written, so the test sees the file appear
// under its Chinese name; a folder with a vault-like name and empty text both count as no file.
TEST(PagePath, TheRecentListSeesFilesUnderChineseNames) {
  ScratchDir dir;
  const std::string folder = host_text(dir.path());
  const std::string vault = folder + "/" + utf8(u8"我的保险库.vyre");
  EXPECT_FALSE(names_existing_file(vault));
  test::write_bytes(*host_path_from_text(vault), "v");
  EXPECT_TRUE(names_existing_file(vault));
  const std::string sub = folder + "/" + utf8(u8"文件夹.vyre");
  std::filesystem::create_directory(*host_path_from_text(sub));
  // A folder is not a file, even when its name ends in .vyre.
  EXPECT_FALSE(names_existing_file(sub));
  EXPECT_FALSE(names_existing_file(""));
}

TEST(PagePath, RevealAndOpenChecksTakeTheTextAsTheHostName) {
  ScratchDir dir;
  const std::string vault = host_text(dir.path()) + "/" + utf8(u8"账本 📒.vyre");
  test::write_bytes(*host_path_from_text(vault), "v");
  EXPECT_TRUE(check_reveal_path(vault).has_value());
  EXPECT_TRUE(check_open_path(vault).has_value());

  const std::string missing = host_text(dir.path()) + "/" + utf8(u8"不存在.vyre");
  // A missing file gets fixed words from the reveal check, but the open check ends with the
  // system's error number, 2, which both systems use for a missing file; only that ending is
  // compared.
  EXPECT_EQ(check_reveal_path(missing).error(), "path doesn't exist");
  const auto open_missing = check_open_path(missing);
  ASSERT_FALSE(open_missing.has_value());
  EXPECT_TRUE(open_missing.error().ends_with(" (os error 2)")) << open_missing.error();

  // Empty and relative texts are refused with the text quoted back.
  EXPECT_EQ(check_reveal_path("").error(), "cannot make an empty path absolute");
  EXPECT_EQ(check_reveal_path("relative.vyre").error(), "path is not absolute: relative.vyre");
  EXPECT_EQ(check_open_path(".").error(), "path is not absolute: .");
#ifdef _WIN32
  const std::string root = "C:\\";
#else
  const std::string root = "/";
#endif
  EXPECT_EQ(check_reveal_path(root).error(), "Path doesn't have a parent: " + root);
}

}  // namespace
}  // namespace vyre
