// The system's proxy settings as a Windows test sets them: written into the registry the way the
// Internet options and `netsh winhttp` store them, and put back as they were when the test ends.
// A test that makes a transfer sets them too: Wine, with no settings stored, asks for automatic
// detection, which then runs against the transfer's deadline.
#pragma once

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

namespace vyre::test {

inline constexpr const wchar_t* CONNECTIONS_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Sets one binary registry value for a test, and puts back what was there (or removes it) after.
class ScopedRegistryValue {
 public:
  ScopedRegistryValue(HKEY root, const wchar_t* key_path, const wchar_t* name) : name_(name) {
    if (RegCreateKeyExW(root, key_path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, name_, nullptr, &saved_type_, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size);
      if (RegQueryValueExW(key_, name_, nullptr, &saved_type_, saved_->data(), &size) != ERROR_SUCCESS) saved_.reset();
      else saved_->resize(size);
    }
  }
  ~ScopedRegistryValue() {
    if (key_ == nullptr) return;
    if (saved_) RegSetValueExW(key_, name_, 0, saved_type_, saved_->data(), static_cast<DWORD>(saved_->size()));
    else RegDeleteValueW(key_, name_);
    RegCloseKey(key_);
  }
  ScopedRegistryValue(const ScopedRegistryValue&) = delete;
  ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

  bool set(const std::vector<BYTE>& bytes) {
    return key_ != nullptr &&
           RegSetValueExW(key_, name_, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  }

 private:
  const wchar_t* name_;
  HKEY key_ = nullptr;
  DWORD saved_type_ = 0;
  std::optional<std::vector<BYTE>> saved_;
};

inline void append_dword(std::vector<BYTE>& blob, DWORD value) {
  for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<BYTE>(value >> shift));
}
inline void append_counted(std::vector<BYTE>& blob, std::string_view text) {
  append_dword(blob, static_cast<DWORD>(text.size()));
  blob.insert(blob.end(), text.begin(), text.end());
}

// The flags of both settings values.
inline constexpr DWORD GO_DIRECT = 1;
inline constexpr DWORD USE_NAMED_PROXY = 2;
inline constexpr DWORD USE_SCRIPT = 4;

// The Internet options' "DefaultConnectionSettings": a version (0x46), a change counter, the
// flags, then the proxy list, the bypass list and the script's address, each a byte count and
// its ASCII bytes; the fields after them left zero.
inline std::vector<BYTE> user_settings(DWORD flags, std::string_view proxy = {}, std::string_view bypass = {},
                                std::string_view script_url = {}) {
  std::vector<BYTE> blob;
  append_dword(blob, 0x46);
  append_dword(blob, 1);
  append_dword(blob, flags);
  append_counted(blob, proxy);
  append_counted(blob, bypass);
  append_counted(blob, script_url);
  blob.resize(blob.size() + 32, 0);
  return blob;
}

// `netsh winhttp`'s "WinHttpSettings": a version (0x18), a zero, the flags, then the proxy list
// and the bypass list as above.
inline std::vector<BYTE> machine_settings(DWORD flags, std::string_view proxy = {}, std::string_view bypass = {}) {
  std::vector<BYTE> blob;
  append_dword(blob, 0x18);
  append_dword(blob, 0);
  append_dword(blob, flags);
  append_counted(blob, proxy);
  append_counted(blob, bypass);
  return blob;
}

// The user's and the machine's settings, set together.
class ScopedProxySettings {
 public:
  bool set(const std::vector<BYTE>& user, const std::vector<BYTE>& machine) {
    return user_.set(user) && machine_.set(machine);
  }

 private:
  ScopedRegistryValue user_{HKEY_CURRENT_USER, CONNECTIONS_KEY, L"DefaultConnectionSettings"};
  ScopedRegistryValue machine_{HKEY_LOCAL_MACHINE, CONNECTIONS_KEY, L"WinHttpSettings"};
};

}  // namespace vyre::test
