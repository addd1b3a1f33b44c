/*
 * Decides how a preview shows the bytes read. An image extension makes a base64 data URL.
 * Otherwise bytes that are valid UTF-8 and hold no stray control characters become text, and
 * anything else is binary. The UTF-8 tests rest on next_code_point from the Unicode seam.
 * cut_utf8_tail drops a character split by the read budget, so a cut preview of text still counts
 * as text.
 */
#include <array>
#include <utility>

#include "core/base64.hpp"
#include "core/preview.hpp"
#include "core/unicode_text.hpp"

namespace vyre {

std::optional<std::string_view> preview_mime_type(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> table = {{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
  }};
  // A linear match over seven entries on exact bytes, so "PNG" is found only once the caller has
  // lower-cased it.
  for (const auto& [ext, mime] : table) {
    if (ext == extension) return mime;
  }
  return std::nullopt;
}

bool looks_like_text(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::size_t offset = 0;
  // Counts code points, not bytes: at most 4096 characters are looked at, however long the text.
  for (std::size_t seen = 0; seen < TEXT_SCAN_CHARS && offset < bytes.size(); ++seen) {
    const std::int32_t ch = next_code_point(bytes, offset);
    // A negative, ill-formed result is not counted as a control character. classify_preview runs
    // is_valid_utf8 first.
    const bool control = (ch >= 0 && ch < 0x20) || (ch >= 0x7F && ch <= 0x9F);
    if (control && ch != '\t' && ch != '\n' && ch != '\r') return false;
  }
  return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  // The decoder refuses overlong forms, surrogates and code points above U+10FFFF.
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (next_code_point(bytes, at) < 0) return false;
  }
  return true;
}

std::uint64_t preview_budget(std::uint64_t max_bytes) {
  // For example, 0 becomes 1024 and 100 MiB becomes 24 MiB.
  return std::min(std::max(max_bytes, PREVIEW_MIN_BYTES), PREVIEW_MAX_BYTES);
}

std::size_t cut_utf8_tail(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // At most three bytes back, since a four-byte character cut short leaves no more than three.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::uint8_t lead = bytes[n - back];
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    std::size_t length = 0;
    // The second byte's range rules out overlong forms, surrogates and code points above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return 0;
    }
    // Here the character ends complete. A three-byte lead found three back (E2 82 AC) is whole, so
    // nothing is cut.
    if (back >= length) return 0;
    // A second byte outside the lead's range (E0 80 at the end) is not a cut character; it stays
    // in, and the validity test then fails.
    if (back >= 2 && (bytes[n - back + 1] < low || bytes[n - back + 1] > high)) return 0;
    return back;
  }
  return 0;
}

PreviewResult classify_preview(std::span<const std::uint8_t> bytes,
                               const std::optional<std::string>& extension, std::uint64_t size,
                               bool cut) {
  PreviewResult result;
  result.size = size;
  // This compares with the listed size, while `cut` compares with the chunk total; both come from
  // read_preview.
  const bool short_read = bytes.size() < size;
  if (extension) {
    if (auto mime = preview_mime_type(*extension)) {
      result.kind = "image";
      result.dataUrl = "data:" + std::string(*mime) + ";base64," + base64_encode(bytes);
      result.truncated = short_read;
      return result;
    }
  }
  // A budget that ends inside a character says nothing about whether the file is text.
  const std::span<const std::uint8_t> whole = cut ? bytes.first(bytes.size() - cut_utf8_tail(bytes)) : bytes;
  std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
  if (is_valid_utf8(whole) && looks_like_text(text)) {
    result.kind = "text";
    result.text = std::string(text);
    result.truncated = short_read;
    return result;
  }
  result.kind = "binary";
  return result;
}

}  // namespace vyre
