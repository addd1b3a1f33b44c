// System error codes (GetLastError) as IoError values and message texts.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "core/vault_error.hpp"

namespace vyre {

std::string os_error_message(int code) {
  wchar_t* wide = nullptr;
  // The system allocates the message buffer and stores its address in `wide`, which is why the
  // address of `wide` is passed as the buffer; inserts such as %1 are left as written.
  DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0,
                             reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string out;
  if (len != 0 && wide != nullptr) {
    while (len > 0 && (wide[len - 1] == L'\r' || wide[len - 1] == L'\n')) --len;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(len), nullptr, 0, nullptr,
                                    nullptr);
    out.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(len), out.data(), bytes, nullptr, nullptr);
  }
  if (wide != nullptr) LocalFree(wide);
  // A code with no system message yields an empty text.
  return out;
}

IoError IoError::from_os(int code) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      kind = IoErrorKind::NotFound;
      break;
    case ERROR_ACCESS_DENIED:
      kind = IoErrorKind::PermissionDenied;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      kind = IoErrorKind::AlreadyExists;
      break;
    // A locked range or a file held open by another handle is reported as WouldBlock, as the POSIX
    // side reports EWOULDBLOCK.
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
      kind = IoErrorKind::WouldBlock;
      break;
    default:
      break;
  }
  // Codes outside these cases are Other; the raw code is kept either way.
  return {kind, code, {}};
}

}  // namespace vyre

#endif  // _WIN32
