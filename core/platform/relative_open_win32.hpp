// Opening a name relative to a folder held by handle on Windows, and what is asked of the handle
// opened. ntdll's NtCreateFile takes the held folder as the root of the name, which the Win32
// layer does not offer; a reparse point at the name is opened as itself, never followed. With it
// come the status codes and open options its callers pass and test, the conversion of a status
// or a Win32 code into an IoError, a handle holder, and the per-handle queries and changes: a
// link or not, the long name, a folder that may be entered, the delete mark, the hidden
// attribute. No state of its own beyond the ntdll calls, looked up once; usable from any thread.
#pragma once
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <expected>
#include <string>
#include <utility>

#include "core/vault_error.hpp"

namespace vyre::relative_open {

using NtStatus = LONG;

// The statuses an open is told apart by.
inline constexpr NtStatus kNoSuchFile = static_cast<NtStatus>(0xC000000FL);
inline constexpr NtStatus kNameInvalid = static_cast<NtStatus>(0xC0000033L);
inline constexpr NtStatus kNameNotFound = static_cast<NtStatus>(0xC0000034L);
inline constexpr NtStatus kNameCollision = static_cast<NtStatus>(0xC0000035L);
inline constexpr NtStatus kPathNotFound = static_cast<NtStatus>(0xC000003AL);
inline constexpr NtStatus kSharingViolation = static_cast<NtStatus>(0xC0000043L);
inline constexpr NtStatus kDeletePending = static_cast<NtStatus>(0xC0000056L);
inline constexpr NtStatus kNotADirectory = static_cast<NtStatus>(0xC0000103L);

// Dispositions and options of an open, as NtCreateFile takes them.
inline constexpr ULONG kOpen = 1;    // FILE_OPEN
inline constexpr ULONG kCreate = 2;  // FILE_CREATE
inline constexpr ULONG kOpenIf = 3;  // FILE_OPEN_IF
inline constexpr ULONG kDirectoryFile = 0x1;
inline constexpr ULONG kNonDirectoryFile = 0x40;
inline constexpr ULONG kDeleteOnClose = 0x1000;
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

bool succeeded(NtStatus status);

std::unexpected<IoError> win32_error(DWORD code);

// The Win32 code ntdll gives for `status`; ERROR_INVALID_FUNCTION where it cannot be asked.
std::unexpected<IoError> status_error(NtStatus status);

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE h) {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// Opens `name` in the folder `root`; `attributes` are those of a file it creates. A reparse
// point at the name is opened as itself. `out` holds the handle only when the status succeeded.
NtStatus open_relative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                       ULONG disposition, ULONG options, Handle& out,
                       ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Whether the file open as `h` is a link (a name-surrogate reparse point).
std::expected<bool, IoError> is_link(HANDLE h);

// Whether the file open as `h` bears `name` as its long name. NTFS opens a name that matches
// another file's 8.3 short name (REPORT~1.PDF), so what was opened may not be what was named.
std::expected<bool, IoError> has_long_name(HANDLE h, const std::wstring& name);

// An existing folder at `name` that may be entered: a real folder, under that long name. A link
// fails with ERROR_CANT_RESOLVE_FILENAME, a folder reached by its short name with
// ERROR_ALREADY_EXISTS.
std::expected<void, IoError> check_folder(HANDLE h, const std::wstring& name);

// Sets or clears the delete mark of the file open as `h` (with DELETE access); false where the
// system refuses.
bool set_delete_disposition(HANDLE h, bool doomed);

// False only when the file is known not to be marked for deletion: a file system that refused
// the mark at creation refuses to clear it too, and there is nothing to clear.
bool still_marked(HANDLE h);

// Clears the hidden attribute of the file open as `h`, leaving its other attributes and times.
std::expected<void, IoError> clear_hidden(HANDLE h);

}  // namespace vyre::relative_open

#endif  // _WIN32
