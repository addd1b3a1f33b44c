// Starting the system's programs on Windows: the command line that carries a vault path to
// icacls, the account name from whoami, and the delete protection itself.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <vector>

#include "core/platform/command_line_win32.hpp"
#include "core/platform/delete_protection.hpp"
#include "core/platform/host_text.hpp"
#include "platform/platform_test_support.hpp"
#include "win32/win32_test_support.hpp"

namespace vyre {
namespace {

std::vector<std::wstring> read_back(const std::wstring& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(argv, argv + (argv ? count : 0));
  LocalFree(argv);
  return out;
}

TEST(WindowsCommandLine, EveryArgumentReadsBackExactly) {
  const std::wstring program = L"C:\\Windows\\system32\\icacls.exe";
  const std::vector<std::wstring> args = {
      L"",
      L"plain",
      L"with blanks  and\ttab",
      L"quote\"inside",
      L"\"",
      L"ends in a backslash\\",
      L"ends in two\\\\",
      L"backslashes\\\\\\\"then a quote",
      L"C:\\\u4FDD\u9669\u5E93\\\u8D26\u672C.vyre",
      L"MACHINE\\\u7528\u6237:(DE)",
      L"/deny",
  };
  std::vector<std::wstring> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(read_back(windows_command_line(program, args)), expected);
  EXPECT_EQ(read_back(windows_command_line(L"C:\\Program Files\\x.exe", {})),
            std::vector<std::wstring>{L"C:\\Program Files\\x.exe"});
}

TEST(DeleteProtection, TheAccountNameComesFromWhoami) {
  const auto user = current_user_name();
  ASSERT_TRUE(user.has_value());
  // machine or domain, a backslash, the user; no line end.
  EXPECT_NE(user->find('\\'), std::string::npos) << *user;
  EXPECT_EQ(user->find_first_of("\r\n"), std::string::npos);
}

TEST(DeleteProtection, AProtectedVaultCannotBeDeletedUntilAllowed) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine's icacls changes no access entry and Wine enforces none on deletion";
  }
  test::ScratchDir dir;
  const auto vault = dir.path() / *host_path_from_text(test::utf8(u8"受保护的 保险库.vyre"));
  test::write_bytes(vault, "v");
  protect_from_delete(vault);
  EXPECT_FALSE(DeleteFileW(vault.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  allow_delete(vault);
  EXPECT_TRUE(DeleteFileW(vault.c_str()));
}

}  // namespace
}  // namespace vyre
