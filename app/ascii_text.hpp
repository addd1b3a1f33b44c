// ASCII-only text helpers for protocol words (URL schemes, command prefixes). Pure functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace vyre {

// True when text begins with prefix, letters compared without regard to ASCII case.
// prefix is expected in lower case.
constexpr bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace vyre
