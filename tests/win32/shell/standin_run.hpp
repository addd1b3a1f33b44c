// One run of the real vyrestone.exe on the stand-in WebView2 engine: a copy of the program's
// folder with the stand-in in the loader's place, a scenario for the stand-in to play
// (standin_engine/standin.hpp) and the log it writes, read while the program runs. The
// program's standard error goes to a file of the run. Every wait polls its condition within a
// generous bound, so a loaded machine only makes it slower. Whatever the test checks, a run
// fails once its program has ended when the stand-in refused a call the program made (a method
// it does not implement), met a step it does not know, or could not read its scenario; and when
// the program ran a message loop or made a dialog box inside one of the engine's calls, or called
// an engine object it had closed or whose browser exit it had been told of.
// Thread-safety: one run per test, on the test's thread.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vyre::standin_test {

// Set by main: the folder of the built program, and the stand-in's WebView2Loader.dll.
inline std::filesystem::path g_program_folder;
inline std::filesystem::path g_standin_loader;

inline constexpr wchar_t MAIN_WINDOW_CLASS[] = L"VyrestoneWindow_main";
inline constexpr std::string_view PAGE = "http://vyrestone.localhost/";

class StandinRun {
 public:
  explicit StandinRun(std::string_view scenario) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    static int runs = 0;
    folder_ = std::filesystem::path(temp) /
              (L"vyre-standin-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / L"program");
    for (const auto& entry : std::filesystem::directory_iterator(g_program_folder)) {
      // The LGPL libraries' source (a folder) plays no part in a run.
      if (entry.path().filename() == L"WebView2Loader.dll" || entry.is_directory()) continue;
      std::filesystem::copy(entry.path(), folder_ / L"program" / entry.path().filename());
    }
    std::filesystem::copy_file(g_standin_loader, folder_ / L"program" / L"WebView2Loader.dll");
    std::ofstream(folder_ / L"scenario.txt", std::ios::binary) << scenario;
  }
  ~StandinRun() {
    if (started_) {
      if (running()) TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, 10000);
      CloseHandle(info_.hThread);
      CloseHandle(info_.hProcess);
      for (const auto& line : log()) {
        if (line.starts_with("refused ") || line.starts_with("unknown-step ") || line == "scenario unreadable" ||
            line == "loop-in-handler" || line.starts_with("called-after-close ") ||
            line.starts_with("called-after-browser-exit ") ||
            (line.starts_with("dialog-opened handlers-running ") && line != "dialog-opened handlers-running 0")) {
          ADD_FAILURE() << "the stand-in engine: " << line;
        }
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  StandinRun(const StandinRun&) = delete;
  StandinRun& operator=(const StandinRun&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  bool start() {
    SetEnvironmentVariableW(L"VYRE_STANDIN_SCENARIO", (folder_ / L"scenario.txt").c_str());
    SetEnvironmentVariableW(L"VYRE_STANDIN_LOG", (folder_ / L"standin.log").c_str());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE errors = CreateFileW((folder_ / L"stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = errors;
    startup.hStdError = errors;
    const auto exe = folder_ / L"program" / L"vyrestone.exe";
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    const std::wstring working = (folder_ / L"program").wstring();
    started_ = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, working.c_str(),
                              &startup, &info_) != 0;
    CloseHandle(errors);
    return started_;
  }

  bool running() const { return started_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

  std::optional<DWORD> wait_for_exit(int seconds) const {
    if (!started_ || WaitForSingleObject(info_.hProcess, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  std::vector<std::string> log() const {
    std::ifstream file(folder_ / L"standin.log", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
    return lines;
  }

  // The whole log, for a failure's message.
  std::string log_text() const {
    std::string text;
    for (const auto& line : log()) text += (line.size() > 300 ? line.substr(0, 300) + "..." : line) + "\n";
    return text;
  }

  // The first log line starting with `prefix` from line `from` on, once it is there.
  std::optional<std::string> wait_for_line(std::string_view prefix, int seconds = 120, std::size_t from = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      // Read before looking at the process, so a line written just before it ended is seen.
      const bool ended = !running();
      const auto lines = log();
      for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].starts_with(prefix)) return lines[i];
      }
      if (ended || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      WaitForSingleObject(info_.hProcess, 50);
    }
  }

  // Polls `condition` over the log until it holds; false after `seconds` or once the program
  // ended without it.
  template <typename Condition>
  bool wait_until(Condition condition, int seconds = 120) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const bool ended = !running();
      if (condition(log())) return true;
      if (ended || std::chrono::steady_clock::now() > deadline) return false;
      WaitForSingleObject(info_.hProcess, 50);
    }
  }

  // The program's standard error so far.
  std::string error_output() const {
    std::ifstream file(folder_ / L"stderr.txt", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // A visible top-level window of the program with the class, once there; null after `seconds`.
  HWND wait_for_window(const wchar_t* window_class, int seconds = 120) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (HWND found = find_window(window_class)) return found;
      if (WaitForSingleObject(info_.hProcess, 50) == WAIT_OBJECT_0) return find_window(window_class);
    }
    return nullptr;
  }

  // Closes the main window as the user does.
  bool close_window() const {
    HWND window = wait_for_window(MAIN_WINDOW_CLASS);
    return window && PostMessageW(window, WM_CLOSE, 0, 0);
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

  std::filesystem::path folder_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

// The index of the first line starting with `prefix`, or the number of lines.
inline std::size_t line_index(const std::vector<std::string>& lines, std::string_view prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  return lines.size();
}

// A text the stand-in wrote on one log line, as it was (see standin_engine/standin.hpp).
inline std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline bool has_line(const std::vector<std::string>& lines, std::string_view prefix) {
  return line_index(lines, prefix) < lines.size();
}

// The lines from the first starting with `prefix` on (none without one).
inline std::vector<std::string> lines_from(const std::vector<std::string>& lines, std::string_view prefix) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(line_index(lines, prefix)), lines.end()};
}

// How many lines start with `prefix`.
inline std::size_t lines_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

// Whether the program made a dialog box, and each one only once the engine's calls into it had
// returned ("dialog-opened handlers-running N" in the stand-in's log).
inline bool dialogs_made_outside_handlers(const std::vector<std::string>& lines) {
  bool made = false;
  for (const auto& line : lines) {
    if (!line.starts_with("dialog-opened ")) continue;
    if (line != "dialog-opened handlers-running 0") return false;
    made = true;
  }
  return made;
}

// The text a message box shows.
inline std::wstring message_box_text(HWND box) {
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  return text;
}

}  // namespace vyre::standin_test
