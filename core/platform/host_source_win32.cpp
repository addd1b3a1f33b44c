// Windows: paths of 260 characters or more open only in the "\\?\" form, which the system takes
// literally, so it is made from the full path (separators turned, "." and ".." resolved).
// Metadata comes from a handle opened for attributes alone, which follows links and meets no
// sharing conflict.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "core/platform/host_source.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view EXTENDED_PREFIX = L"\\\\?\\";
constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";

}  // namespace

// "\\?\C:\..." or "\\?\UNC\server\share\...": a path on a file system, not a device or pipe.
bool on_a_file_system(std::wstring_view path) {
  if (!path.starts_with(EXTENDED_PREFIX)) return false;
  const std::wstring_view rest = path.substr(EXTENDED_PREFIX.size());
  if (rest.starts_with(L"UNC\\")) return true;
  return rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\' &&
         ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
}

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

fs::path long_path_form(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.empty() || text.starts_with(EXTENDED_PREFIX) || text.starts_with(DEVICE_PREFIX)) return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  // A reserved device name (NUL, COM1) comes back as "\\.\NUL" and stays so.
  if (full.starts_with(DEVICE_PREFIX) || full.starts_with(EXTENDED_PREFIX)) return full;
  if (full.starts_with(L"\\\\")) return std::wstring(EXTENDED_PREFIX) + L"UNC\\" + full.substr(2);
  return std::wstring(EXTENDED_PREFIX) + full;
}

std::optional<SourceMetadata> source_metadata(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  const fs::path full = long_path_form(path);
  // Opening a device or pipe can have effects of its own (a pipe's server sees a client).
  if (!on_a_file_system(full.native())) return SourceMetadata{SourceKind::Other, 0};
  const Handle h(::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SourceMetadata{SourceKind::Folder, 0};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return SourceMetadata{SourceKind::Other, 0};
  return SourceMetadata{SourceKind::File,
                        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

}  // namespace vyre

#endif  // _WIN32
