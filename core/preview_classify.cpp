#include <openssl/evp.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>

#include "core/preview.hpp"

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
  for (const auto& [ext, mime] : table) {
    if (ext == extension) return mime;
  }
  return std::nullopt;
}

bool looks_like_text(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  for (std::size_t seen = 0; seen < TEXT_SCAN_CHARS && offset < length; ++seen) {
    UChar32 ch = 0;
    U8_NEXT(bytes, offset, length, ch);
    const bool control = (ch >= 0 && ch < 0x20) || (ch >= 0x7F && ch <= 0x9F);
    if (control && ch != '\t' && ch != '\n' && ch != '\r') return false;
  }
  return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  // U8_NEXT refuses overlong forms, surrogates and code points above U+10FFFF. Its offsets are
  // int32, so very long inputs are walked in windows; a character cut by a window's end (not
  // the input's end) is taken up again at the start of the next window.
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t window = std::min<std::size_t>(bytes.size() - offset, std::size_t{1} << 30);
    const bool last_window = offset + window == bytes.size();
    const std::uint8_t* base = bytes.data() + offset;
    const auto length = static_cast<std::int32_t>(window);
    std::int32_t at = 0;
    while (at < length) {
      const std::int32_t start = at;
      UChar32 ch = 0;
      U8_NEXT(base, at, length, ch);
      if (ch < 0) {
        if (last_window || length - start > 3) return false;
        at = start;
        break;
      }
    }
    offset += static_cast<std::size_t>(at);
  }
  return true;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t done = 0;
  // EVP_EncodeBlock takes an int length; feed it whole 3-byte groups so padding only ends the text.
  constexpr std::size_t piece = 3 * (1u << 24);
  out.reserve((bytes.size() + 2) / 3 * 4 + 1);
  while (done < bytes.size()) {
    const std::size_t n = std::min(piece, bytes.size() - done);
    const std::size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4 + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                        bytes.data() + done, static_cast<int>(n));
    out.resize(at + static_cast<std::size_t>(written));
    done += n;
  }
  return out;
}

std::uint64_t preview_budget(std::uint64_t max_bytes) {
  return std::min(std::max(max_bytes, PREVIEW_MIN_BYTES), PREVIEW_MAX_BYTES);
}

std::size_t cut_utf8_tail(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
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
    if (back >= length) return 0;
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
