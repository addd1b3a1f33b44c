/*
 * Converts text between UTF-8 and UTF-16 and turns a Win32 error code into a readable message.
 * Each conversion calls the system twice: first to learn the output length, then to fill a string
 * of exactly that length.
 */
#ifdef _WIN32
#include "app/platform/win32_text.hpp"

#include <windows.h>

namespace vyre::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With no output buffer and a size of zero, the call only reports how many UTF-16 units are
  // needed. A failed conversion reports zero, which leaves the result empty.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::string os_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the system stores a pointer to a buffer it allocated
  // through the cast address, so that buffer must be given back with LocalFree.
  std::wstring message = length && buffer ? std::wstring(buffer, length) : std::wstring(L"Unknown error");
  if (buffer) LocalFree(buffer);
  // System messages end in a line break, and it is stripped so the code suffix stays on the same
  // line, e.g. "...denied.\r\n" becomes "...denied. (os error 5)".
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  return narrow(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vyre::win32
#endif  // _WIN32
