#ifdef _WIN32
#include "core/platform/command_line_win32.hpp"

namespace vyre {
namespace {

// Inside quotes, backslashes are literal unless a quote follows them: then each one is doubled,
// and one more escapes the quote itself.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring windows_command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line;
  append_quoted(line, program);
  for (const auto& arg : args) {
    line += L' ';
    append_quoted(line, arg);
  }
  return line;
}

}  // namespace vyre
#endif  // _WIN32
