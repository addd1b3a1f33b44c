// Windows: a file is its volume serial number and its 128-bit file id (FileIdInfo), which is
// unique on every file system that offers it, ReFS included, where the 64-bit file index of
// GetFileInformationByHandle is not. Where the information class is not supported (systems
// before Windows 8, file systems that do not implement it), the 64-bit index serves. The
// choice depends only on the file system, so two handles of one file always get the same form.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

#include "core/platform/host_file_id.hpp"
#include "core/platform/host_source.hpp"

namespace vyre {
namespace {

// How GetFileInformationByHandleEx reports an information class that the system or the file
// system does not implement (STATUS_INVALID_INFO_CLASS, STATUS_NOT_IMPLEMENTED,
// STATUS_INVALID_DEVICE_REQUEST, STATUS_NOT_SUPPORTED).
bool class_unsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

std::optional<HostFileId> host_file_id_of(std::intptr_t handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  FILE_ID_INFO wide{};
  if (::GetFileInformationByHandleEx(h, FileIdInfo, &wide, sizeof wide)) {
    // The identifier's bytes are little-endian; NTFS puts its 64-bit index in the lower half.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    static_assert(sizeof wide.FileId.Identifier == sizeof low + sizeof high);
    std::memcpy(&low, wide.FileId.Identifier, sizeof low);
    std::memcpy(&high, wide.FileId.Identifier + sizeof low, sizeof high);
    return HostFileId{wide.VolumeSerialNumber, high, low};
  }
  if (!class_unsupported(::GetLastError())) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return HostFileId{info.dwVolumeSerialNumber, 0,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<HostFileId> host_file_id_at(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  const std::filesystem::path full = long_path_form(path);
  // Opening a device or pipe can have effects of its own (a pipe's server sees a client).
  if (!on_a_file_system(full.native())) return std::nullopt;
  // Attributes only: no sharing conflict with a file held open, the vault included.
  HANDLE h = ::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = host_file_id_of(reinterpret_cast<std::intptr_t>(h));
  ::CloseHandle(h);
  return id;
}

}  // namespace vyre

#endif  // _WIN32
