// The table form of the Unicode seam: the code of ICU's UTF-8 decoding and root-locale
// lower-casing, over tables a build-time tool (tools/unicode_table_generator.cpp) writes from
// the build machine's ICU, so the results are that ICU's for every code point.
#include <algorithm>
#include <iterator>

#include "core/unicode_text.hpp"

namespace vyre::unicode_table {
namespace {

// One lower-case mapping. unicode_lowercase binary-searches LOWER, so its entries must be sorted
// by code_point.
struct CaseMapping {
  std::int32_t code_point;
  const char* lower;  // UTF-8
};

// An inclusive range. in_ranges tests only the last range starting at or below a value, so each
// table must be sorted by `first` with no overlaps.
struct CodeRange {
  std::int32_t first;
  std::int32_t last;
};

#include "unicode_tables.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], std::int32_t c) {
  // Finds the first range starting above c; only the range before it can hold c. For {65-90,
  // 97-122} and c = 100, it points past the end, and the previous range 97-122 holds c.
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](std::int32_t value, const CodeRange& range) { return value < range.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

bool is_trail(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The second byte a lead byte of 3 or 4 bytes allows: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool valid_lead3_and_t1(std::uint8_t lead, std::uint8_t t1) {
  // E0 needs A0 to BF, since anything lower is overlong; ED needs 80 to 9F, since anything higher
  // is a surrogate.
  const std::uint8_t low = (lead & 0xF) == 0x0 ? 0xA0 : 0x80;
  const std::uint8_t high = (lead & 0xF) == 0xD ? 0x9F : 0xBF;
  return t1 >= low && t1 <= high;
}
bool valid_lead4_and_t1(std::uint8_t lead, std::uint8_t t1) {
  // F0 needs 90 or more, since anything lower is overlong; F4 allows at most 8F, since anything
  // higher is past U+10FFFF.
  switch (lead & 7) {
    case 0: return t1 >= 0x90 && t1 <= 0xBF;
    case 1: case 2: case 3: return t1 >= 0x80 && t1 <= 0xBF;
    case 4: return t1 >= 0x80 && t1 <= 0x8F;
    default: return false;
  }
}

constexpr std::int32_t ILL_FORMED = -1;

// Whether a cased letter follows `at` (or precedes it, backwards), skipping case-ignorable
// ones: the context of the final sigma.
bool cased_letter_after(std::span<const std::uint8_t> text, std::size_t at) {
  // Ill-formed bytes count as no cased letter, so a sigma followed by broken UTF-8 is treated as
  // having nothing cased after it.
  while (at < text.size()) {
    const std::int32_t c = next_code_point(text, at);
    if (c < 0) return false;
    if (in_ranges(CASE_IGNORABLE, c)) continue;
    return in_ranges(CASED, c);
  }
  return false;
}
bool cased_letter_before(std::span<const std::uint8_t> text, std::size_t at) {
  while (at > 0) {
    const std::int32_t c = previous_code_point(text, at);
    if (c < 0) return false;
    if (in_ranges(CASE_IGNORABLE, c)) continue;
    return in_ranges(CASED, c);
  }
  return false;
}

}  // namespace

std::int32_t next_code_point(std::span<const std::uint8_t> text, std::size_t& at) {
  const std::size_t n = text.size();
  // Precondition: at < text.size(). `at` always advances at least one byte, so a caller looping to
  // the end progresses even on ill-formed input.
  const std::uint8_t lead = text[at++];
  if (lead < 0x80) return lead;
  std::int32_t c = 0;
  std::size_t trails = 0;
  // C0, C1, F5 to FF and bare trail bytes are refused as leads; C0 and C1 could only start
  // overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    c = lead & 0x1F;
    trails = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (at == n || !valid_lead3_and_t1(lead, text[at])) return ILL_FORMED;
    // The second byte is taken here after its range check. For E2 82 AC, c = 2<<6 | 2 = 130, and
    // the loop gives 130<<6 | 0x2C = 0x20AC.
    c = (lead & 0xF) << 6 | (text[at++] & 0x3F);
    trails = 1;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (at == n || !valid_lead4_and_t1(lead, text[at])) return ILL_FORMED;
    c = (lead & 7) << 6 | (text[at++] & 0x3F);
    trails = 2;
  } else {
    return ILL_FORMED;
  }
  for (; trails > 0; --trails) {
    // On a missing or wrong trail byte, `at` stays on that byte, so the next call starts there
    // rather than skipping it.
    if (at == n || !is_trail(text[at])) return ILL_FORMED;
    c = c << 6 | (text[at++] & 0x3F);
  }
  return c;
}

std::int32_t previous_code_point(std::span<const std::uint8_t> text, std::size_t& at) {
  // Precondition: at > 0. On success `at` moves to the character's lead byte; on ill-formed input
  // it usually moves back just one byte.
  std::size_t i = --at;
  const std::uint8_t last = text[i];
  if (last < 0x80) return last;
  if (!is_trail(last) || i == 0) return ILL_FORMED;
  const std::uint8_t b1 = text[--i];
  if (b1 >= 0xC2 && b1 <= 0xF4) {  // a lead byte
    if (b1 < 0xE0) {
      at = i;
      return (b1 - 0xC0) << 6 | (last & 0x3F);
    }
    // A three- or four-byte lead with one valid trail is a character cut short. `at` moves to the
    // lead so both bytes are passed together, yet the result stays ill-formed.
    if (b1 < 0xF0 ? valid_lead3_and_t1(b1, last) : valid_lead4_and_t1(b1, last)) at = i;  // cut short
    return ILL_FORMED;
  }
  // Both b1 and last are trail bytes here, so b2 must be a three- or four-byte lead, or the first
  // trail of a four-byte form.
  if (!is_trail(b1) || i == 0) return ILL_FORMED;
  const std::uint8_t b2 = text[--i];
  if (b2 >= 0xE0 && b2 <= 0xF4) {
    if (b2 < 0xF0) {
      if (!valid_lead3_and_t1(b2, b1)) return ILL_FORMED;
      at = i;
      return (b2 & 0xF) << 12 | (b1 & 0x3F) << 6 | (last & 0x3F);
    }
    if (valid_lead4_and_t1(b2, b1)) at = i;  // cut short
    return ILL_FORMED;
  }
  if (!is_trail(b2) || i == 0) return ILL_FORMED;
  const std::uint8_t b3 = text[--i];
  // Only a four-byte lead may stand three back. For example, F0 90 80 80 decodes to U+10000.
  if (b3 < 0xF0 || b3 > 0xF4 || !valid_lead4_and_t1(b3, b2)) return ILL_FORMED;
  at = i;
  return (b3 & 7) << 18 | (b2 & 0x3F) << 12 | (b1 & 0x3F) << 6 | (last & 0x3F);
}

bool is_white_space(std::int32_t code_point) { return in_ranges(WHITE_SPACE, code_point); }

// Copies ill-formed bytes and unmapped code points unchanged and puts a mapped one's UTF-8 lower
// form in its place. That form may differ in length, so the reserve is only a first guess.
std::string unicode_lowercase(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t start = at;
    const std::int32_t c = next_code_point(bytes, at);
    const std::string_view original = text.substr(start, at - start);
    if (c < 0) {
      out += original;
      continue;
    }
    // Capital sigma becomes final only after a cased letter and with none after it, skipping
    // case-ignorable ones: the last Σ of "ΟΔΟΣ" qualifies. A lone Σ has nothing cased before it
    // and goes to the table instead.
    if (c == 0x3A3 && !cased_letter_after(bytes, at) && cased_letter_before(bytes, start)) {
      out += "\xCF\x82";  // final sigma
      continue;
    }
    // A code point with no entry in LOWER keeps its original bytes.
    const auto* it = std::lower_bound(std::begin(LOWER), std::end(LOWER), c,
                                      [](const CaseMapping& m, std::int32_t value) { return m.code_point < value; });
    if (it != std::end(LOWER) && it->code_point == c)
      out += it->lower;
    else
      out += original;
  }
  return out;
}

}  // namespace vyre::unicode_table

#ifdef _WIN32
namespace vyre {

// On Windows, the seam's plain names forward to this table form.
std::int32_t next_code_point(std::span<const std::uint8_t> text, std::size_t& at) {
  return unicode_table::next_code_point(text, at);
}
std::int32_t previous_code_point(std::span<const std::uint8_t> text, std::size_t& at) {
  return unicode_table::previous_code_point(text, at);
}
bool is_white_space(std::int32_t code_point) { return unicode_table::is_white_space(code_point); }
std::string unicode_lowercase(std::string_view text) { return unicode_table::unicode_lowercase(text); }

}  // namespace vyre
#endif
