// UTF-8 and UTF-16 conversions and system error texts for the Windows platform services.
// Pure functions: safe from any thread.
#pragma once
#ifdef _WIN32

#include <string>
#include <string_view>

namespace vyre::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "{message} (os error {code})" for a Win32 error code.
std::string os_error_text(unsigned long code);

}  // namespace vyre::win32

#endif  // _WIN32
