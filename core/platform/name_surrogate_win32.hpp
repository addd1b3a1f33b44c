// Which Windows reparse points are links, and which are special files. Only name surrogates
// (symbolic links, junctions, and any other tag with the name-surrogate bit) stand for another
// name; sockets, app-execution aliases and the FIFOs and devices of the Linux subsystem are not
// data and cannot be opened as such; the rest (cloud-synced placeholders, deduplicated or
// compressed files) are the files and folders themselves and are used as such. Stateless;
// usable from any thread.
#pragma once

#ifdef _WIN32

#include <windows.h>

namespace vyre {

// True for a reparse point that names something else. A reparse point whose tag is not
// reported (tag 0, which no real reparse point carries; Wine's listing of host links) counts
// as a link, so nothing of unknown kind is followed.
inline bool is_link_reparse_point(DWORD attributes, DWORD reparse_tag) {
  constexpr DWORD NAME_SURROGATE_BIT = 0x20000000;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return reparse_tag == 0 || (reparse_tag & NAME_SURROGATE_BIT) != 0;
}

// True for a reparse point that is a special file, as a pipe, socket or device is elsewhere:
// opening it for its data fails (ERROR_CANT_ACCESS_FILE), so it is never listed as a file.
inline bool is_special_reparse_point(DWORD attributes, DWORD reparse_tag) {
  constexpr DWORD TAG_APPEXECLINK = 0x8000001B;  // an app-execution alias in WindowsApps
  constexpr DWORD TAG_AF_UNIX = 0x80000023;      // a Unix-domain socket
  constexpr DWORD TAG_LX_FIFO = 0x80000024;      // the Linux subsystem's FIFO,
  constexpr DWORD TAG_LX_BLK = 0x80000026;       // character and block devices
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return reparse_tag == TAG_APPEXECLINK || reparse_tag == TAG_AF_UNIX ||
         (reparse_tag >= TAG_LX_FIFO && reparse_tag <= TAG_LX_BLK);
}

}  // namespace vyre

#endif  // _WIN32
