// System error codes (errno) as IoError values and message texts.
#ifndef _WIN32

#include <cerrno>
#include <cstring>
#include <string>

#include "core/vault_error.hpp"

namespace vyre {

std::string os_error_message(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

IoError IoError::from_os(int code) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      kind = IoErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      kind = IoErrorKind::PermissionDenied;
      break;
    case EEXIST:
      kind = IoErrorKind::AlreadyExists;
      break;
    case EWOULDBLOCK:
      kind = IoErrorKind::WouldBlock;
      break;
    case EISDIR:
      kind = IoErrorKind::IsADirectory;
      break;
    default:
      break;
  }
  return {kind, code, {}};
}

}  // namespace vyre

#endif  // !_WIN32
