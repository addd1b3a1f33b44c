// The Windows services' own UTF-8 and UTF-16 conversions and error texts.
#include "app/platform/win32_text.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "core/platform/host_text.hpp"
#include "core/vault_error.hpp"
#include "platform/platform_test_support.hpp"

namespace vyre {
namespace {

TEST(Win32Text, AgreesWithTheHostTextOfPaths) {
  // The samples cover the empty string, plain ASCII, a backslash among CJK text, and characters
  // outside the BMP, which take surrogate pairs in UTF-16.
  for (const std::u8string_view text : {u8"", u8"ascii", u8"中文 路径\\文件.vyre", u8"📁𠀀"}) {
    const std::string bytes = test::utf8(text);
    EXPECT_EQ(win32::widen(bytes), host_path_from_text(bytes)->native());
    EXPECT_EQ(win32::narrow(win32::widen(bytes)), bytes);
  }
  // A lone low surrogate has no UTF-8 form, so narrowing puts U+FFFD (bytes EF BF BD) in its
  // place, just as host_text does for a path.
  const std::wstring lone{L'x', wchar_t(0xDC00)};
  EXPECT_EQ(win32::narrow(lone), host_text(std::filesystem::path(lone)));
  EXPECT_EQ(win32::narrow(lone), "x\xEF\xBF\xBD");
}

TEST(Win32Text, SystemErrorsReadAsMessageAndCode) {
  const std::string text = win32::os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  // Longer than the suffix alone, so the system's message text comes before the code.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  // A sharing violation (code 32) is classed as WouldBlock, and its code still ends the text.
  const IoError io = IoError::from_os(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(io.kind, IoErrorKind::WouldBlock);
  EXPECT_TRUE(io.text().ends_with(" (os error 32)")) << io.text();
  EXPECT_EQ(IoError::from_os(ERROR_PATH_NOT_FOUND).kind, IoErrorKind::NotFound);
  EXPECT_EQ(IoError::from_os(ERROR_FILE_EXISTS).kind, IoErrorKind::AlreadyExists);
}

}  // namespace
}  // namespace vyre
