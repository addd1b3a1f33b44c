/*
 * Off Windows, path bytes become UTF-8 by copying each well-formed sequence as it stands and
 * replacing each ill-formed one with U+FFFD; text becomes a path byte for byte, refused only when
 * it holds a NUL.
 */
#ifndef _WIN32

#include <unicode/utf8.h>

#include <cstdint>

#include "core/platform/host_text.hpp"

namespace vyre {

std::string host_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 ch = 0;
    // U8_NEXT moves at past one sequence, or past the bytes that fail to form one, and then sets
    // ch negative; the three bytes below are U+FFFD.
    U8_NEXT(data, at, length, ch);
    if (ch < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    }
  }
  return out;
}

VaultResult<std::filesystem::path> host_path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(VaultError::invalid_path(std::string(HOST_PATH_HAS_NUL)));
  return std::filesystem::path(std::string(text));
}

std::optional<std::string> host_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return host_text(name);
}

}  // namespace vyre

#endif  // _WIN32
