// The Windows program itself under Wine on a virtual display. Wine has no WebView2 runtime, so
// the program must start, show its window "main" as configured, report the missing runtime in a
// message box and end with the start-up failure's exit code once the box is closed.
// The program's folder is the first argument (a Windows path); every wait polls its condition
// within a generous bound, so a loaded machine only makes it slower.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vyre {
namespace {

std::filesystem::path g_program_folder;

constexpr wchar_t MAIN_WINDOW_CLASS[] = L"VyrestoneWindow_main";
constexpr int STARTUP_FAILURE_EXIT_CODE = 1;

class Program {
 public:
  explicit Program(const std::filesystem::path& exe) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    const std::wstring folder = exe.parent_path().wstring();
    started_ = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder.c_str(), &startup, &info_) != 0;
  }
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 99);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  bool started() const { return started_; }
  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD id() const { return info_.dwProcessId; }

  // The exit code once the process ended within `seconds`, else nothing.
  std::optional<DWORD> wait_for_exit(DWORD seconds) const {
    if (WaitForSingleObject(info_.hProcess, seconds * 1000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  // A top-level window of this process with the class, polled until it appears or the process
  // ends; null after `seconds`.
  HWND wait_for_window(const wchar_t* window_class, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (HWND found = find_window(window_class)) return found;
      // Wakes early when the process ends; otherwise a short poll of the condition.
      if (WaitForSingleObject(info_.hProcess, 50) == WAIT_OBJECT_0) return find_window(window_class);
    }
    return nullptr;
  }

 private:
  HWND find_window(const wchar_t* window_class) const {
    struct Search {
      DWORD process;
      const wchar_t* window_class;
      HWND found;
    } search{info_.dwProcessId, window_class, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          wchar_t name[256] = {};
          GetClassNameW(window, name, 256);
          if (owner == s->process && std::wstring_view(name) == s->window_class && IsWindowVisible(window)) {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

std::string utf8(std::wstring_view text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The message of a message box: its static text item.
std::wstring message_box_text(HWND box) {
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  return text;
}

SIZE client_size(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

TEST(WindowsProgram, ShowsItsWindowThenReportsTheMissingRuntimeAndEnds) {
  Program program(g_program_folder / L"vyrestone.exe");
  ASSERT_TRUE(program.started()) << GetLastError();

  HWND window = program.wait_for_window(MAIN_WINDOW_CLASS, 120);
  ASSERT_NE(window, nullptr) << "no window of class VyrestoneWindow_main";
  EXPECT_EQ(window_text(window), L"维岩 Vyrestone");
  const SIZE size = client_size(window);
  EXPECT_EQ(size.cx, 1180);
  EXPECT_EQ(size.cy, 760);

  HWND box = program.wait_for_window(L"#32770", 120);
  ASSERT_NE(box, nullptr) << "no message box";
  EXPECT_EQ(GetWindow(box, GW_OWNER), window);
  const std::wstring text = message_box_text(box);
  EXPECT_EQ(text.rfind(L"Vyrestone 启动失败: ", 0), 0u) << utf8(text);
  EXPECT_NE(text.find(L"WebView2 运行时"), std::wstring::npos) << utf8(text);

  // The window cannot be made smaller than its minimum size.
  SetWindowPos(window, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const SIZE smallest = client_size(window);
  EXPECT_EQ(smallest.cx, 980);
  EXPECT_EQ(smallest.cy, 640);

  // The program waits for the user; it ends once the box is answered.
  EXPECT_TRUE(program.running());
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ(program.wait_for_exit(60), std::optional<DWORD>(STARTUP_FAILURE_EXIT_CODE));
}

// What each file is, and that the notices name them all, is checked on the build machine
// (program_folder_notices_test.sh); here, that nothing else reaches the folder.
TEST(WindowsProgram, ItsFolderHoldsTheProgramTheLoaderTheLgplLibrariesAndTheirSourceOnly) {
  bool program = false;
  bool loader = false;
  for (const auto& entry : std::filesystem::directory_iterator(g_program_folder)) {
    const std::wstring name = entry.path().filename().wstring();
    program = program || name == L"vyrestone.exe";
    loader = loader || name == L"WebView2Loader.dll";
    const bool expected = name == L"vyrestone.exe" || name == L"WebView2Loader.dll" ||
                          name == L"libgcrypt-20.dll" || name == L"libgpg-error-0.dll" ||
                          name == L"THIRD-PARTY-NOTICES.txt" || (name == L"source" && entry.is_directory());
    EXPECT_TRUE(expected) << utf8(name);
  }
  EXPECT_TRUE(program);
  EXPECT_TRUE(loader);
}

TEST(WindowsProgram, CarriesItsIconGroupAndVersion) {
  const auto exe = g_program_folder / L"vyrestone.exe";
  HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetLastError();
  for (int size : {16, 32, 256}) {
    HANDLE icon = LoadImageW(image, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr) << size;
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
  FreeLibrary(image);

  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1));
  wchar_t* product = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\000004b0\\ProductName",
                             reinterpret_cast<void**>(&product), &length));
  EXPECT_EQ(std::wstring_view(product), L"Vyrestone");
}

TEST(WindowsProgram, WithoutItsLoaderSaysSoAndEnds) {
  // The program's folder without WebView2Loader.dll.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const auto folder = std::filesystem::path(temp) / (L"vyre-no-loader-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(g_program_folder)) {
    if (entry.path().filename() != L"WebView2Loader.dll") {
      std::filesystem::copy(entry.path(), folder / entry.path().filename(),
                            std::filesystem::copy_options::overwrite_existing);
    }
  }
  {
    Program program(folder / L"vyrestone.exe");
    ASSERT_TRUE(program.started()) << GetLastError();
    HWND box = program.wait_for_window(L"#32770", 120);
    ASSERT_NE(box, nullptr) << "no message box";
    const std::wstring text = message_box_text(box);
    EXPECT_EQ(text.rfind(L"Vyrestone 启动失败: 找不到 WebView2Loader.dll", 0), 0u)
        << utf8(text);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(program.wait_for_exit(60), std::optional<DWORD>(STARTUP_FAILURE_EXIT_CODE));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace vyre

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: win_shell_program_test <folder of vyrestone.exe>\n");
    return 2;
  }
  vyre::g_program_folder = argv[1];
  return RUN_ALL_TESTS();
}
