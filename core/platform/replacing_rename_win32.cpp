// The rename is asked of ntdll: FileRenameInformationEx (Windows 10 1709 and later, NTFS) carries
// the POSIX-semantics flag, and either form takes the new name relative to a held folder.
#ifdef _WIN32

#include "core/platform/replacing_rename_win32.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vyre {
namespace {

using NtStatus = LONG;
struct NtIoStatusBlock {
  union {
    NtStatus status;
    PVOID pointer;
  };
  ULONG_PTR information;
};
// FILE_RENAME_INFORMATION: the classic form reads the first byte as ReplaceIfExists, the
// extended form the whole first word as its flags.
struct NtRenameInformation {
  ULONG flags;
  HANDLE root_directory;
  ULONG file_name_length;
  WCHAR file_name[1];
};

using NtSetInformationFileFn = NtStatus(NTAPI*)(HANDLE, NtIoStatusBlock*, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NtStatus);

constexpr ULONG FILE_RENAME_INFORMATION_CLASS = 10;
constexpr ULONG FILE_RENAME_INFORMATION_EX_CLASS = 65;
constexpr ULONG RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr ULONG RENAME_POSIX_SEMANTICS = 0x2;

constexpr NtStatus STATUS_NOT_IMPLEMENTED_ = static_cast<NtStatus>(0xC0000002L);
constexpr NtStatus STATUS_INVALID_INFO_CLASS_ = static_cast<NtStatus>(0xC0000003L);
constexpr NtStatus STATUS_INVALID_PARAMETER_ = static_cast<NtStatus>(0xC000000DL);
constexpr NtStatus STATUS_INVALID_DEVICE_REQUEST_ = static_cast<NtStatus>(0xC0000010L);
constexpr NtStatus STATUS_NOT_SUPPORTED_ = static_cast<NtStatus>(0xC00000BBL);

struct NtCalls {
  NtSetInformationFileFn set_information = nullptr;
  RtlNtStatusToDosErrorFn to_dos_error = nullptr;
};

const NtCalls& nt() {
  static const NtCalls calls = [] {
    NtCalls found;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      found.set_information =
          std::bit_cast<NtSetInformationFileFn>(::GetProcAddress(ntdll, "NtSetInformationFile"));
      found.to_dos_error = std::bit_cast<RtlNtStatusToDosErrorFn>(::GetProcAddress(ntdll, "RtlNtStatusToDosError"));
    }
    return found;
  }();
  return calls;
}

NtStatus set_name(HANDLE file, HANDLE folder, std::wstring_view name, ULONG flags, ULONG info_class) {
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(NtRenameInformation, file_name) + name_bytes + sizeof(wchar_t);
  std::vector<std::uint64_t> storage((size + 7) / 8, 0);  // aligned for the structure
  auto* info = reinterpret_cast<NtRenameInformation*>(storage.data());
  info->flags = flags;
  info->root_directory = folder;
  info->file_name_length = static_cast<ULONG>(name_bytes);
  std::memcpy(reinterpret_cast<std::byte*>(storage.data()) + offsetof(NtRenameInformation, file_name),
              name.data(), name_bytes);
  NtIoStatusBlock io{};
  return nt().set_information(file, &io, info, static_cast<ULONG>(size), info_class);
}

// What a file system or system without the extended rename answers for it (many third-party
// file system drivers answer an unknown information class with STATUS_INVALID_DEVICE_REQUEST).
bool extended_form_refused(NtStatus status) {
  return status == STATUS_INVALID_INFO_CLASS_ || status == STATUS_NOT_IMPLEMENTED_ ||
         status == STATUS_NOT_SUPPORTED_ || status == STATUS_INVALID_PARAMETER_ ||
         status == STATUS_INVALID_DEVICE_REQUEST_;
}

}  // namespace

DWORD rename_open_file(HANDLE file, HANDLE folder, std::wstring_view name, bool replace_existing) {
  if (!nt().set_information || !nt().to_dos_error) return ERROR_CALL_NOT_IMPLEMENTED;
  NtStatus status = 0;
  bool done = false;
  if (replace_existing) {
    status = set_name(file, folder, name, RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS,
                      FILE_RENAME_INFORMATION_EX_CLASS);
    done = !extended_form_refused(status);
  }
  if (!done) {
    status = set_name(file, folder, name, replace_existing ? RENAME_REPLACE_IF_EXISTS : 0,
                      FILE_RENAME_INFORMATION_CLASS);
  }
  return status >= 0 ? 0 : nt().to_dos_error(status);
}

}  // namespace vyre

#endif  // _WIN32
