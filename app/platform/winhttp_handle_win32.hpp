// WinHttpHandle: one WinHTTP handle (session, connection, request or resolver), closed when its
// holder goes.
// Thread-safety: a holder belongs to one thread.
#pragma once
#ifdef _WIN32

#include <windows.h>
#include <winhttp.h>

namespace vyre::win32 {

struct WinHttpHandle {
  HINTERNET handle = nullptr;
  explicit WinHttpHandle(HINTERNET h) : handle(h) {}
  ~WinHttpHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
  WinHttpHandle(const WinHttpHandle&) = delete;
  WinHttpHandle& operator=(const WinHttpHandle&) = delete;
};

}  // namespace vyre::win32

#endif  // _WIN32
