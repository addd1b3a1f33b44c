// The main window's background colour, the page's own dark background: the window's class
// brush and the web view's default background, so nothing lighter shows before the page does.
#pragma once
#ifdef _WIN32

#include <windows.h>

namespace vyre::win32 {

inline constexpr COLORREF BACKGROUND = RGB(0x12, 0x14, 0x1c);  // the page's dark background

}  // namespace vyre::win32

#endif  // _WIN32
