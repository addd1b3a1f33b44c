// Test support for the Windows-only tests: telling Wine from Windows, so a case that needs what
// Wine does not provide can say so and skip there while still running on Windows; and links
// made by whichever means the system offers; how many names a file has.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace vyre::test {

// True under Wine, whose ntdll exports wine_get_version.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// True when the name itself is a reparse point.
inline bool is_reparse_point(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE h = FindFirstFileW(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Under Wine: the host's name of a path, or "" when this is not Wine.
inline std::wstring host_name_under_wine(const std::filesystem::path& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto unix_name = kernel ? reinterpret_cast<UnixName>(reinterpret_cast<void*>(
                                      GetProcAddress(kernel, "wine_get_unix_file_name")))
                                : nullptr;
  if (unix_name == nullptr) return {};
  char* name = unix_name(std::filesystem::absolute(path).c_str());
  std::wstring out;
  for (const char* c = name; c != nullptr && *c != '\0'; ++c) out += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Under Wine: runs a host program and waits until `done` holds (a host process cannot be waited
// for through its handle there). False when it could not start or `done` never held.
template <typename Done>
bool run_on_host_under_wine(const wchar_t* program, std::wstring command, Done done) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int tries = 0; tries < 1000; ++tries) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

// True when the name itself is listed in its folder (a dangling link included).
inline bool name_listed(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE h = FindFirstFileW(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// Under Wine, whose CreateSymbolicLinkW makes nothing: a link made by the host's own ln, which
// Wine lists as a reparse point when it leads to a folder. Wine lists a link to a file as a
// plain file and deletes through it, so only folder links are made this way.
inline bool make_folder_link_under_wine(const std::filesystem::path& target, const std::filesystem::path& link) {
  const std::wstring host_target = host_name_under_wine(target);
  const std::wstring host_folder = host_name_under_wine(link.parent_path());
  if (host_target.empty() || host_folder.empty()) return false;
  return run_on_host_under_wine(
      L"Z:\\bin\\ln", L"/bin/ln -s \"" + host_target + L"\" \"" + host_folder + L"/" + link.filename().wstring() + L"\"",
      [&] { return name_listed(link); });
}

// Removes a link itself, never what it leads to (under Wine by the host's rm, since Wine's own
// removal would act on the target).
inline bool remove_link(const std::filesystem::path& link) {
  if (running_under_wine()) {
    const std::wstring host = host_name_under_wine(link);
    return !host.empty() &&
           run_on_host_under_wine(L"Z:\\bin\\rm", L"/bin/rm -f \"" + host + L"\"", [&] { return !name_listed(link); });
  }
  return RemoveDirectoryW(link.c_str()) || DeleteFileW(link.c_str());
}

// A symbolic link as the system makes it (unprivileged where developer mode allows), or under
// Wine, to a folder only, as the host makes it. False when none could be made.
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool to_folder) {
  constexpr DWORD ALLOW_UNPRIVILEGED_CREATE = 0x2;
  const DWORD flags = (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | ALLOW_UNPRIVILEGED_CREATE;
  if (running_under_wine()) return to_folder && make_folder_link_under_wine(target, link);
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && is_reparse_point(link);
}

// The number of names the file at `path` has; 0 when it cannot be opened.
inline DWORD link_count(const std::filesystem::path& path) {
  const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return got ? info.nNumberOfLinks : 0;
}

}  // namespace vyre::test
