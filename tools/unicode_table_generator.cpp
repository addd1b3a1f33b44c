// Build-time tool: writes, from this machine's ICU, the tables of the table form of the Unicode
// seam (core/unicode_table_text.cpp): every code point whose root-locale lower-casing differs
// from itself with its UTF-8 result, and the ranges of Cased, Case_Ignorable and White_Space.
// Usage: unicode_table_generator <output file>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Encodes one code point as its one to four UTF-8 bytes; main skips the surrogate range before
// calling this.
std::string utf8_of(UChar32 c) {
  char bytes[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(bytes, length, 4, c, error);
  return std::string(bytes, static_cast<std::size_t>(length));
}

// Writes every byte as a \xNN escape, so the literal holds only ASCII and no quote or backslash
// can end it early; for example the bytes C3 A9 become "\xc3\xa9".
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  char hex[8];
  for (const unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    out += hex;
  }
  return out + "\"";
}

// Emits the maximal runs of code points having the property, in ascending order; the loop goes one
// past 0x10FFFF so that a run reaching the last code point is still closed and written.
void write_ranges(std::ofstream& out, const char* name, UProperty property) {
  out << "constexpr CodeRange " << name << "[] = {\n";
  UChar32 first = -1;
  for (UChar32 c = 0; c <= 0x110000; ++c) {
    const bool in = c <= 0x10FFFF && u_hasBinaryProperty(c, property);
    if (in && first < 0) first = c;
    if (!in && first >= 0) {
      // Switches to hex only for the two bounds and back to decimal, so a run of 0x41 to 0x5A
      // prints as {0x41, 0x5a}.
      out << "    {0x" << std::hex << first << ", 0x" << (c - 1) << std::dec << "},\n";
      first = -1;
    }
  }
  out << "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects root-locale casing rules.
  UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "ICU case map: %s\n", u_errorName(status));
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated at build time from ICU " << U_ICU_VERSION << " (Unicode " << U_UNICODE_VERSION
      << "); not committed.\n\n";
  out << "constexpr CaseMapping LOWER[] = {\n";
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string in = utf8_of(c);
    char lowered[64];
    // Reset on each pass, because ICU calls do no work while the status they are given already
    // holds a failure.
    status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map, lowered, sizeof lowered, in.data(),
                                                static_cast<int32_t>(in.size()), &status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "ICU lower-casing of U+%04X: %s\n", static_cast<unsigned>(c), u_errorName(status));
      return 1;
    }
    const std::string result(lowered, static_cast<std::size_t>(length));
    // Lists only changed code points, in ascending order; U+0041 gives {0x41, "\x61"}.
    if (result != in) out << "    {0x" << std::hex << c << std::dec << ", " << literal(result) << "},\n";
  }
  out << "};\n\n";
  write_ranges(out, "CASED", UCHAR_CASED);
  write_ranges(out, "CASE_IGNORABLE", UCHAR_CASE_IGNORABLE);
  write_ranges(out, "WHITE_SPACE", UCHAR_WHITE_SPACE);
  ucasemap_close(map);
  out.close();
  // Checked after close, so it also reports a failure to open the file or to flush it.
  return out ? 0 : 1;
}
