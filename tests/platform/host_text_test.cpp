// Host paths and the UTF-8 text of the page and the vault, on Linux (bytes) and on Windows
// (UTF-16).
#include "core/platform/host_text.hpp"

#include <gtest/gtest.h>

#include "platform/platform_test_support.hpp"

namespace vyre {
namespace {

using test::utf8;

TEST(HostText, TextRoundTripsThroughAHostPath) {
  for (const std::u8string_view text :
       {u8"plain.txt", u8"中文名字.vyre", u8"Ünïcödé ёлка/子目录/文件 (2).txt", u8"emoji 📁 and 𠀀", u8""}) {
    const std::string bytes = utf8(text);
    EXPECT_EQ(host_text(*host_path_from_text(bytes)), bytes);
  }
#ifdef _WIN32
  // The system sees UTF-16, never the narrow code page's guess at the bytes.
  EXPECT_EQ(host_path_from_text(utf8(u8"中文.txt"))->native(), std::wstring(L"\u4E2D\u6587.txt"));
  EXPECT_EQ(host_path_from_text(utf8(u8"📁"))->native(), std::wstring(L"\xD83D\xDCC1"));
#else
  EXPECT_EQ(host_path_from_text(utf8(u8"中文.txt"))->native(), utf8(u8"中文.txt"));
#endif
}

TEST(HostText, TextWithANulNamesNoHostPath) {
  using namespace std::string_literals;
  for (const std::string& text : {"/etc/hostname\0/../secret-name.txt"s, "v.vyre\0"s, "\0"s, "\0C:\\v.vyre"s}) {
    const auto path = host_path_from_text(text);
    ASSERT_FALSE(path.has_value()) << path->string();
    EXPECT_EQ(format_vault_error(path.error()), utf8(u8"路径非法：路径含空字符"));
  }
}

TEST(HostText, NamesThatAreNoTextBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
#ifdef _WIN32
  // Unpaired surrogates: a lone high one, a lone low one, and a high one at the very end.
  const std::filesystem::path odd(std::wstring{L'a', wchar_t(0xD800), L'b', wchar_t(0xDC00), L'c', wchar_t(0xD83D)});
#else
  // Bytes that are no UTF-8: a stray continuation byte, a cut sequence, a cut sequence at the end.
  const std::filesystem::path odd(std::string("a\x80" "b\xE4\xB8" "c\xF0"));
#endif
  EXPECT_EQ(host_text(odd), "a" + replacement + "b" + replacement + "c" + replacement);
  EXPECT_EQ(host_file_name(std::filesystem::path("dir") / odd), host_text(odd));
}

TEST(HostText, FileNameOfPathsWithoutOne) {
  EXPECT_EQ(host_file_name(*host_path_from_text(utf8(u8"folder/文件.txt"))), utf8(u8"文件.txt"));
  EXPECT_EQ(host_file_name(*host_path_from_text("")), std::nullopt);
  EXPECT_EQ(host_file_name(*host_path_from_text("folder/")), std::nullopt);
  EXPECT_EQ(host_file_name(*host_path_from_text("folder/.")), std::nullopt);
  EXPECT_EQ(host_file_name(*host_path_from_text("folder/..")), std::nullopt);
  EXPECT_EQ(host_file_name(*host_path_from_text("/")), std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(host_file_name(*host_path_from_text("C:\\")), std::nullopt);
  EXPECT_EQ(host_file_name(*host_path_from_text(utf8(u8"C:\\档案\\账本.vyre"))), utf8(u8"账本.vyre"));
#endif
}

}  // namespace
}  // namespace vyre
