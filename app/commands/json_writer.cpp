/*
 * Appends compact JSON pieces to a buffer the caller owns. append_json_text copies ASCII and each
 * valid multi-byte UTF-8 sequence unchanged and escapes control characters. Each byte that cannot
 * start a valid sequence is replaced by U+FFFD, so scanning resumes at the next byte. Integers are
 * written with to_chars.
 */
#include "app/commands/json_writer.hpp"

#include <charconv>

namespace vyre {
namespace {

// Length of the valid UTF-8 sequence starting at `pos`, or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t n;
  char32_t min;
  if (b0 < 0x80) return 1;
  // 0xc0 and 0xc1 are excluded because they could only start overlong two-byte forms; lead bytes
  // from 0xf5 up would exceed U+10FFFF.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
    min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3;
    min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (pos + n > s.size()) return 0;
  // The mask keeps the lead byte's payload bits: 0x1f for n=2, 0x0f for n=3, 0x07 for n=4.
  char32_t c = b0 & (0xff >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xc0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3f);
  }
  // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF (F4 90
  // 80 80 is 0x110000) and surrogates (ED A0 80 is 0xD800).
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  return n;
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(text, pos);
      // Only one byte is consumed, so a cut-off sequence such as E2 82 at the end becomes two
      // U+FFFD, one for each byte.
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++pos;
      } else {
        out.append(text.substr(pos, n));
        pos += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++pos;
  }
  out += '"';
}

void append_json_u64(std::string& out, std::uint64_t value) {
  // 24 bytes hold the 20 digits of the largest u64, or 19 digits plus a sign for an i64, so
  // to_chars cannot run out of room and its error code goes unread.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_json_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_json_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

std::string write_u64_pair_json(std::uint64_t a, std::uint64_t b) {
  std::string out;
  out.reserve(48);
  out += '[';
  append_json_u64(out, a);
  out += ',';
  append_json_u64(out, b);
  out += ']';
  return out;
}

}  // namespace vyre
