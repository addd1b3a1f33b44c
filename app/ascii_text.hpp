// ASCII-only text helpers for protocol words (URL schemes, command prefixes). Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyre {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with its ASCII capitals lowered; every other byte as it was.
inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// True when text begins with prefix, letters compared without regard to ASCII case.
// prefix is expected in lower case.
constexpr bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != prefix[i]) return false;
  return true;
}

}  // namespace vyre
