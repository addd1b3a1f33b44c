/*
 * Text helpers for messages: an escaped, quoted form of a string, a shortest form of a double, the
 * system's text for an OS error code, and trimming of Unicode white space from UTF-8 text.
 * Trimming walks the text with decode_at, which turns any malformed or cut-off sequence into one
 * replacement character one byte long. As a result, the walk always advances and never reads past
 * the end.
 */
#include "app/commands/text_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vyre {

std::string debug_quote(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string format_float_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest digits and exponent, then laid out with the decimal point placed like this:
  // plain notation while the point falls within 16 digits, scientific otherwise.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e_at; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int exp10 = std::atoi(sci.c_str() + e_at + 1);
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point

  // Example: 123.45 comes back as "1.2345e+02", so digits is "12345", exp10 is 2 and point is 3,
  // giving "123.45". 1e15 (point 16) gives "1000000000000000.0", while 1e16 (point 17) gives
  // "1e16".
  if (point > 0 && point <= 16) {
    if (length <= point) {
      out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
             digits.substr(static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point > -5) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp10);
  }
  return out;
}

std::string os_error_text(int code) {
  std::string message = std::system_category().message(code);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Decodes the code point at `pos`; `length` receives its byte count (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[pos]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || pos + n > s.size()) {
    length = 1;
    return 0xfffd;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto cont = static_cast<unsigned char>(s[pos + i]);
    if ((cont & 0xc0) != 0x80) {
      length = 1;
      return 0xfffd;
    }
    c = (c << 6) | (cont & 0x3f);
  }
  length = n;
  return c;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = 0;
    if (!is_unicode_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  // Walk forward to find where the trailing run of white space starts.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    std::size_t n = 0;
    const char32_t c = decode_at(text, pos, n);
    pos += n;
    // end moves only past a non-space character, so after the loop it marks the end of the last
    // one. Empty or all-space text leaves end at begin and yields an empty string.
    if (!is_unicode_space(c)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace vyre
