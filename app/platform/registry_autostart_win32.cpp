/*
 * Adds, checks and removes the current user's start-at-login entry: a Run value named after the
 * product holding the quoted executable path, alongside its StartupApproved value. `enable` writes
 * the Run value and then, on a best-effort basis, an approved-enabled record; `disable` deletes
 * both and counts an absent Run value as done. `is_enabled` is true when the Run value exists and
 * its approval record is absent, unreadable, empty or has an even first byte. `Key` closes a
 * handle opened through `out()`.
 */
#ifdef _WIN32
#include "app/platform/registry_autostart_win32.hpp"

#include <windows.h>

#include <array>

#include "app/config/package_info.hpp"
#include "app/platform/win32_text.hpp"

namespace vyre {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVED_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Explorer's StartupApproved record: 12 bytes; an even first byte means "enabled".
constexpr std::array<BYTE, 12> APPROVED_ENABLED{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// All three methods use this name, so an entry written under another product name is no longer
// seen.
std::wstring value_name() { return win32::widen(PACKAGE_INFO.product_name); }

class Key {
 public:
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::expected<bool, std::string> RegistryAutostart::is_enabled() {
  const std::wstring name = value_name();
  DWORD type = 0;
  // With no buffer this only checks that a string value exists; any status other than success or
  // not-found comes back as an error.
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, name.c_str(), RRF_RT_REG_SZ, &type, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return std::unexpected(win32::os_error_text(static_cast<unsigned long>(status)));

  std::array<BYTE, 12> approved{};
  DWORD size = static_cast<DWORD>(approved.size());
  status = RegGetValueW(HKEY_CURRENT_USER, APPROVED_KEY, name.c_str(), RRF_RT_REG_BINARY, &type,
                        approved.data(), &size);
  if (status == ERROR_FILE_NOT_FOUND) return true;  // never switched off in Task Manager
  // The Run value exists, so an approval record that cannot be read counts as enabled.
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return true;
  // An empty record counts as enabled; otherwise the low bit of the first byte must be clear.
  return size == 0 || (approved[0] & 1) == 0;
}

std::expected<void, std::string> RegistryAutostart::enable() {
  const std::wstring name = value_name();
  // Quoted, so a path with blanks is one program; no arguments.
  const std::wstring command = L"\"" + win32::widen(executable_) + L"\"";
  Key run;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.out(),
                                   nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(win32::os_error_text(static_cast<unsigned long>(status)));
  status = RegSetValueExW(run.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return std::unexpected(win32::os_error_text(static_cast<unsigned long>(status)));

  Key approved;
  status = RegCreateKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                           approved.out(), nullptr);
  // A failure to write the approval record does not fail enable; the Run value is already set.
  if (status == ERROR_SUCCESS) {
    RegSetValueExW(approved.get(), name.c_str(), 0, REG_BINARY, APPROVED_ENABLED.data(),
                   static_cast<DWORD>(APPROVED_ENABLED.size()));
  }
  return {};
}

std::expected<void, std::string> RegistryAutostart::disable() {
  const std::wstring name = value_name();
  LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, name.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(win32::os_error_text(static_cast<unsigned long>(status)));
  }
  // The approval record's removal result is ignored: an absent Run value already means disabled.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, APPROVED_KEY, name.c_str());
  return {};
}

}  // namespace vyre
#endif  // _WIN32
