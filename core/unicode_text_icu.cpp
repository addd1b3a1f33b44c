// The Unicode seam on Linux: ICU.
#ifndef _WIN32

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "core/unicode_text.hpp"

namespace vyre {

// ICU's macros never look more than 4 bytes ahead of or behind `at`; handing them just that
// window keeps their int32 offsets small for texts of any length.
std::int32_t next_code_point(std::span<const std::uint8_t> text, std::size_t& at) {
  const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(text.data() + at, i, window, c);
  at += static_cast<std::size_t>(i);
  return c;
}

std::int32_t previous_code_point(std::span<const std::uint8_t> text, std::size_t& at) {
  const std::size_t base = at - std::min<std::size_t>(at, 4);
  auto i = static_cast<std::int32_t>(at - base);
  UChar32 c = 0;
  U8_PREV(text.data() + base, 0, i, c);
  at = base + static_cast<std::size_t>(i);
  return c;
}

bool is_white_space(std::int32_t code_point) { return u_isUWhiteSpace(code_point); }

std::string unicode_lowercase(std::string_view text) {
  // One case map per thread, root locale: UTF-8 in, UTF-8 out, full context-sensitive mapping.
  struct CloseCaseMap {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
  };
  thread_local std::unique_ptr<UCaseMap, CloseCaseMap> case_map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CloseCaseMap>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  }();
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2 && case_map; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        ucasemap_utf8ToLower(case_map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                             static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(text);
}

}  // namespace vyre

#endif
