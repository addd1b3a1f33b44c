// Test support for the Windows-only tests: telling Wine from Windows, so a case that needs what
// Wine does not provide can say so and skip there while still running on Windows.
#pragma once

#include <windows.h>

namespace vyre::test {

// True under Wine, whose ntdll exports wine_get_version.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vyre::test
