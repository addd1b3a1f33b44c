// The text of a failed COM result, as the shell's messages show it. Pure function: safe from
// any thread.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <string>

#include "app/platform/win32_text.hpp"

namespace vyre::win32 {

// "{system message} (HRESULT 0x80070002)".
inline std::string hresult_text(HRESULT result) {
  std::string text = os_error_text(static_cast<unsigned long>(result));
  text.erase(text.rfind(" (os error"));
  char code[32];
  std::snprintf(code, sizeof(code), " (HRESULT 0x%08lX)", static_cast<unsigned long>(result));
  return text + code;
}

}  // namespace vyre::win32

#endif  // _WIN32
