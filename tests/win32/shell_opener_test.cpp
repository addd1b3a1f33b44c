// The Windows opener: what it refuses before anything reaches the shell.
#include "app/platform/shell_opener_win32.hpp"

#include <gtest/gtest.h>

#include "core/platform/host_text.hpp"
#include "platform/platform_test_support.hpp"
#include "win32/win32_test_support.hpp"

namespace vyre {
namespace {

// A drive root is refused because it has no parent folder to show it in.
TEST(ShellOpener, RevealChecksThePathBeforeTheShellSeesIt) {
  ShellOpener opener;
  test::ScratchDir dir;
  EXPECT_EQ(opener.reveal("").error(), "cannot make an empty path absolute");
  EXPECT_EQ(opener.reveal(host_text(dir.path()) + test::utf8(u8"\\不存在.vyre")).error(), "path doesn't exist");
  EXPECT_EQ(opener.reveal("C:\\").error(), "Path doesn't have a parent: C:\\");
}

// Local files, script and settings schemes, an https address with no host and the app's own scheme
// all get the same refusal, which names the url.
TEST(ShellOpener, OnlyWebMailAndPhoneAddressesAreOpened) {
  ShellOpener opener;
  for (const char* url : {"file:///C:/Windows/System32/cmd.exe", "C:\\Windows\\System32\\cmd.exe",
                          "javascript:alert(1)", "ms-settings:", "https://", "vyre://page/index.html"}) {
    EXPECT_EQ(opener.open_url(url).error(), std::string("Not allowed to open url ") + url);
  }
}

// The name has a space and non-ASCII characters that must reach Explorer intact; the test is
// skipped under Wine.
TEST(ShellOpener, RevealShowsAChineseNamedFileInExplorer) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine's Explorer needs a display to show the folder; none is here";
  }
  ShellOpener opener;
  test::ScratchDir dir;
  const std::string vault = host_text(dir.path()) + test::utf8(u8"\\显示 我.vyre");
  test::write_bytes(*host_path_from_text(vault), "v");
  EXPECT_TRUE(opener.reveal(vault).has_value());
}

}  // namespace
}  // namespace vyre
