// Delete protection on Windows through the system's whoami and icacls. The programs are
// started from the system folder by full path with a quoted argument vector, never through a
// shell, so a vault path cannot change what runs.
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "core/platform/command_line_win32.hpp"
#include "core/platform/delete_protection.hpp"

namespace vyre {
namespace {

std::wstring system_program(const wchar_t* exe) {
  wchar_t dir[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(dir, n) + L"\\" + exe;
}

std::wstring widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// A console program's output as UTF-8. Written to a pipe it is in the OEM code page unless the
// user switched the console to UTF-8, so bytes that are no UTF-8 are read in the OEM code page:
// an account name outside ASCII (a Chinese user name) then reaches icacls intact.
std::string console_output_text(const std::string& bytes) {
  const int size = static_cast<int>(bytes.size());
  if (size == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0) > 0)
    return bytes;
  const int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m > 0 ? m : 0), '\0');
  if (m > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

// Runs the program with the arguments, waits for it, and returns its standard output, or
// nothing when it could not be started.
std::optional<std::string> run_captured(const std::wstring& program,
                                        const std::vector<std::wstring>& args) {
  if (program.empty()) return std::nullopt;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return std::nullopt;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  std::wstring line = windows_command_line(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return out;
}

std::string trim(const std::string& s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

void run_icacls(const std::filesystem::path& path, const wchar_t* verb, bool with_right) {
  auto user = current_user_name();
  if (!user) return;
  std::wstring who = widen(*user);
  if (with_right) who += L":(DE)";
  run_captured(system_program(L"icacls.exe"), {path.wstring(), verb, who});
}

}  // namespace

std::optional<std::string> current_user_name() {
  auto out = run_captured(system_program(L"whoami.exe"), {});
  if (!out) return std::nullopt;
  std::string name = trim(console_output_text(*out));
  if (name.empty()) return std::nullopt;
  return name;
}

void protect_from_delete(const std::filesystem::path& path) { run_icacls(path, L"/deny", true); }

void allow_delete(const std::filesystem::path& path) { run_icacls(path, L"/remove:d", false); }

}  // namespace vyre

#endif  // _WIN32
