/*
 * Reveals a path in Explorer, opens a path with its associated program, and opens URLs of a few
 * schemes, all through the shell. Each public call holds a `ComScope` for its duration, and
 * `shell_execute` runs synchronously so that no shell work outlives that scope. `reveal` makes the
 * path absolute, checks that it exists and has a parent, turns it into an item list and selects it
 * in its folder. `open_url` accepts only http, https, mailto and tel.
 */
#ifdef _WIN32
#include "app/platform/shell_opener_win32.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>

#include "app/platform/win32_text.hpp"

namespace vyre {
namespace fs = std::filesystem;
namespace {

// COM for the calling thread, released only if this call initialised it.
class ComScope {
 public:
  // S_FALSE (already initialised) still counts as success and needs its own CoUninitialize; a
  // failure, such as a thread in another apartment mode, leaves COM untouched.
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

std::expected<void, std::string> shell_execute(const std::wstring& target, const wchar_t* verb) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOASYNC makes the call complete before it returns, ahead of the scope's CoUninitialize; NO_UI
  // keeps the shell from showing error dialogs, so errors come back as text.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return std::unexpected(win32::os_error_text(GetLastError()));
  return {};
}

bool is_openable_scheme(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() <= scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> ShellOpener::reveal(const std::string& path) {
  if (path.empty()) return std::unexpected("cannot make an empty path absolute");
  std::error_code ec;
  // A relative path is resolved against the current working directory.
  const fs::path absolute = fs::absolute(fs::path(win32::widen(path)), ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::exists(absolute, ec)) return std::unexpected("path doesn't exist");
  // A root such as "C:\" is its own parent and is refused.
  if (!absolute.has_parent_path() || absolute.parent_path() == absolute) {
    return std::unexpected("Path doesn't have a parent: " + path);
  }
  ComScope com;
  PIDLIST_ABSOLUTE item = nullptr;
  // The item list allocated here is freed with CoTaskMemFree once the folder has been shown.
  if (FAILED(SHParseDisplayName(absolute.c_str(), nullptr, &item, 0, nullptr)) || !item) {
    return std::unexpected("Failed to convert path '" + path + "' to ITEMIDLIST");
  }
  // With no child items, the item itself is selected in its parent folder.
  const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  CoTaskMemFree(item);
  if (FAILED(shown)) return std::unexpected(win32::os_error_text(static_cast<unsigned long>(HRESULT_CODE(shown))));
  return {};
}

std::expected<void, std::string> ShellOpener::open_path(const std::string& path) {
  ComScope com;
  const std::wstring target = win32::widen(path);
  std::error_code ec;
  // An error from is_directory is treated as "not a folder", so the path gets its default verb.
  if (fs::is_directory(fs::path(target), ec)) {
    // A folder opens in Explorer; where "open" is not registered for folders, "explore" is.
    if (auto opened = shell_execute(target, L"open")) return opened;
    return shell_execute(target, L"explore");
  }
  return shell_execute(target, nullptr);
}

std::expected<void, std::string> ShellOpener::open_url(const std::string& url) {
  // Checked again here: ShellExecute would also start programs and open local files.
  if (!is_openable_scheme(url)) return std::unexpected("Not allowed to open url " + url);
  ComScope com;
  return shell_execute(win32::widen(url), L"open");
}

}  // namespace vyre
#endif  // _WIN32
