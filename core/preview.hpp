// Preview of the start of one vault file: an image as a data URL, text as a string, anything
// else as "binary". read_preview only reads the vault; the caller holds it exclusively. The
// classification helpers are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/vault_error.hpp"

namespace vyre {

struct Vault;

inline constexpr std::uint64_t PREVIEW_MIN_BYTES = 1024;
inline constexpr std::uint64_t PREVIEW_MAX_BYTES = 0x1800000;  // 24 MiB
inline constexpr std::size_t TEXT_SCAN_CHARS = 4096;

struct PreviewResult {
  std::string kind;          // "image", "text" or "binary"
  std::string text;          // the decoded text for "text"
  std::string dataUrl;       // "data:{mime};base64,{data}" for "image"
  std::uint64_t size = 0;    // the file size from its folder's listing, 0 when no row matched
  bool truncated = false;    // fewer bytes read than `size` ("image" and "text" only)

  friend bool operator==(const PreviewResult&, const PreviewResult&) = default;
};

// MIME type of an image extension (already lower-cased), or nullopt.
std::optional<std::string_view> preview_mime_type(std::string_view extension);

// False when one of the first TEXT_SCAN_CHARS characters is a control character other than
// TAB, LF and CR (U+0000-U+001F, U+007F-U+009F). Expects valid UTF-8.
bool looks_like_text(std::string_view text);

// True when the bytes form valid UTF-8 as a whole (a character cut at the end is invalid).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// The budget: maxBytes clamped to [PREVIEW_MIN_BYTES, PREVIEW_MAX_BYTES].
std::uint64_t preview_budget(std::uint64_t max_bytes);

// How many bytes (0 to 3) at the end begin a character that the end cuts short: a lead byte,
// and the continuation bytes that may follow it, fewer than the lead byte announces.
std::size_t cut_utf8_tail(std::span<const std::uint8_t> bytes);

// Builds the result from the bytes read, the extension (lower-cased, nullopt when the path has
// no '.') and the listed size. `cut` says the bytes stop before the file's end; a character
// the cut splits is then left out of the text test and of the text.
PreviewResult classify_preview(std::span<const std::uint8_t> bytes,
                               const std::optional<std::string>& extension, std::uint64_t size,
                               bool cut);

// Reads up to the budget of the file at `path` (as sent by the page) and classifies it.
std::expected<PreviewResult, VaultError> read_preview(const Vault& vault, std::string_view path,
                                                      std::uint64_t max_bytes);

}  // namespace vyre
