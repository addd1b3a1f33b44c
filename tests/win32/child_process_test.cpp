// Starting the system's programs on Windows: the command line that carries a vault path to
// icacls, the handles a child receives, the account name from whoami, and the delete protection
// itself.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "core/platform/captured_process_win32.hpp"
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

// The probe program built beside this test program.
std::wstring handle_probe() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"handle_probe.exe";
}

// An inheritable pipe the child is told about but not given. Once this process has closed its
// write end, the read end shows what any child that inherited the write end wrote into it.
struct UnrelatedPipe {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  UnrelatedPipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (CreatePipe(&read_end, &write_end, &inheritable, 0)) SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  ~UnrelatedPipe() {
    if (write_end != nullptr) CloseHandle(write_end);
    if (read_end != nullptr) CloseHandle(read_end);
  }
  std::wstring write_end_number() const { return std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end)); }
  std::string written_by_children() {
    CloseHandle(write_end);
    write_end = nullptr;
    std::string text;
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
  }
};

TEST(CapturedProcess, TheChildGetsItsOutputPipeAndNoOtherHandle) {
  // Started the plain way, inheriting everything, the probe reaches the pipe: the check can see
  // an inherited handle.
  {
    UnrelatedPipe pipe;
    ASSERT_NE(pipe.write_end, nullptr);
    std::wstring line = windows_command_line(handle_probe(), {pipe.write_end_number()});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(handle_probe().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(pipe.written_by_children(), "reached");
  }
  // Through run_captured it prints to its own output, and the unrelated pipe gets nothing.
  UnrelatedPipe pipe;
  ASSERT_NE(pipe.write_end, nullptr);
  const auto printed = run_captured(handle_probe(), {pipe.write_end_number()});
  ASSERT_TRUE(printed.has_value());
  EXPECT_NE(printed->find("probe ran"), std::string::npos) << *printed;
  EXPECT_EQ(pipe.written_by_children(), "");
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
