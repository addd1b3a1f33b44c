// Delete protection on Windows through the system's whoami and icacls. The programs are
// started from the system folder by full path with a quoted argument vector, never through a
// shell, so a vault path cannot change what runs.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "core/platform/captured_process_win32.hpp"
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
