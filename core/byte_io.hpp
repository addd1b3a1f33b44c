// Positional read and write loops on which all file access of the library rests, and the
// little-endian field helpers of the on-disk records. read_exact_at may run on several
// threads at once against one File; write_all_at needs exclusive use of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "core/platform/file.hpp"
#include "core/vault_error.hpp"

namespace vyre {

// Writes every byte at the offset; a write of 0 bytes is IoError::write_zero().
std::expected<void, IoError> write_all_at(File& file, std::span<const std::uint8_t> bytes,
                                          std::uint64_t offset);

// Fills the whole buffer from the offset; the end of the file first is IoError::unexpected_eof().
std::expected<void, IoError> read_exact_at(const File& file, std::span<std::uint8_t> buffer,
                                           std::uint64_t offset);

inline std::uint32_t load_u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint64_t load_u64_le(const std::uint8_t* p) {
  return std::uint64_t{load_u32_le(p)} | std::uint64_t{load_u32_le(p + 4)} << 32;
}
inline void store_u32_le(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
inline void store_u64_le(std::uint8_t* p, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace vyre
