// The open relative to a held folder is asked of ntdll: NtCreateFile with the folder as the root
// of the name, case-insensitive as the Win32 calls open names, synchronous, and with
// FILE_OPEN_REPARSE_POINT so a reparse point is opened as itself. The per-handle queries and
// changes go through the Win32 information classes.
#ifdef _WIN32

#include "core/platform/relative_open_win32.hpp"

#include <bit>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/platform/name_surrogate_win32.hpp"

namespace vyre::relative_open {
namespace {

// The few native structures used here, laid out as ntdll expects them.
struct NtUnicodeString {
  USHORT length;
  USHORT maximum_length;
  PWSTR buffer;
};
struct NtObjectAttributes {
  ULONG length;
  HANDLE root_directory;
  NtUnicodeString* object_name;
  ULONG attributes;
  PVOID security_descriptor;
  PVOID security_quality_of_service;
};
struct NtIoStatusBlock {
  union {
    NtStatus status;
    PVOID pointer;
  };
  ULONG_PTR information;
};

using NtCreateFileFn = NtStatus(NTAPI*)(PHANDLE, ACCESS_MASK, NtObjectAttributes*, NtIoStatusBlock*,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NtStatus);

constexpr NtStatus kNotImplemented = static_cast<NtStatus>(0xC0000002L);

constexpr ULONG kCaseInsensitive = 0x40;  // OBJ_CASE_INSENSITIVE, as the Win32 calls open names
constexpr ULONG kSynchronousIo = 0x20;    // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kOpenReparsePoint = 0x200000;

struct NtCalls {
  NtCreateFileFn create_file = nullptr;
  RtlNtStatusToDosErrorFn to_dos_error = nullptr;
};

// ntdll.dll is loaded in every process; these calls are what lets a name be opened relative to
// a held folder, which the Win32 layer does not offer.
const NtCalls& nt() {
  static const NtCalls calls = [] {
    NtCalls found;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      found.create_file = std::bit_cast<NtCreateFileFn>(::GetProcAddress(ntdll, "NtCreateFile"));
      found.to_dos_error = std::bit_cast<RtlNtStatusToDosErrorFn>(::GetProcAddress(ntdll, "RtlNtStatusToDosError"));
    }
    return found;
  }();
  return calls;
}

}  // namespace

bool succeeded(NtStatus status) { return status >= 0; }

std::unexpected<IoError> win32_error(DWORD code) {
  return std::unexpected(IoError::from_os(static_cast<int>(code)));
}

std::unexpected<IoError> status_error(NtStatus status) {
  const ULONG code = nt().to_dos_error ? nt().to_dos_error(status) : ERROR_INVALID_FUNCTION;
  return win32_error(code);
}

NtStatus open_relative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                       ULONG disposition, ULONG options, Handle& out, ULONG attributes) {
  if (!nt().create_file) return kNotImplemented;
  NtUnicodeString text{};
  text.buffer = const_cast<PWSTR>(name.c_str());
  text.length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.maximum_length = text.length;
  NtObjectAttributes object{};
  object.length = sizeof object;
  object.root_directory = root;
  object.object_name = &text;
  object.attributes = kCaseInsensitive;
  NtIoStatusBlock io{};
  HANDLE h = nullptr;
  const NtStatus status =
      nt().create_file(&h, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                       disposition, options | kSynchronousIo | kOpenReparsePoint, nullptr, 0);
  if (succeeded(status)) out.reset(h);
  return status;
}

std::expected<bool, IoError> is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
    return win32_error(::GetLastError());
  }
  return is_link_reparse_point(info.FileAttributes, info.ReparseTag);
}

// The short names the system makes all hold a '~'; a name without one is taken as it stands,
// which spares the question on file systems that cannot answer it. Only the last name counts,
// so the volume is named as the kernel knows it, which every volume has (a drive letter is not
// needed: a volume mounted in a folder or without a letter has none).
std::expected<bool, IoError> has_long_name(HANDLE h, const std::wstring& name) {
  if (name.find(L'~') == std::wstring::npos) return true;
  std::vector<wchar_t> buffer(1024);
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (n == 0) return win32_error(::GetLastError());
    if (n < buffer.size()) {
      const std::wstring_view path(buffer.data(), n);
      const std::size_t slash = path.find_last_of(L'\\');
      const std::wstring_view last = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
      return ::CompareStringOrdinal(last.data(), static_cast<int>(last.size()), name.data(),
                                    static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    }
    buffer.resize(n + 1);
  }
}

std::expected<void, IoError> check_folder(HANDLE h, const std::wstring& name) {
  auto link = is_link(h);
  if (!link) return std::unexpected(link.error());
  if (*link) return win32_error(ERROR_CANT_RESOLVE_FILENAME);
  auto same = has_long_name(h, name);
  if (!same) return std::unexpected(same.error());
  if (!*same) return win32_error(ERROR_ALREADY_EXISTS);
  return {};
}

bool set_delete_disposition(HANDLE h, bool doomed) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = doomed ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

bool still_marked(HANDLE h) {
  FILE_STANDARD_INFO info{};
  return !::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) || info.DeletePending;
}

std::expected<void, IoError> clear_hidden(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return win32_error(::GetLastError());
  if ((info.FileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0) return {};
  FILE_BASIC_INFO change{};  // times of 0 stay as they are
  change.FileAttributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
  if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change)) return win32_error(::GetLastError());
  return {};
}

}  // namespace vyre::relative_open

#endif  // _WIN32
