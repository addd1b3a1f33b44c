// The 4096-byte volume header, kept in two copies at the start of every volume: its fields,
// byte layout, copy selection and rewrite. Pure functions except read_header/write_header,
// which need the caller's exclusive use of the file (write_header) or of the Vault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/platform/file.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct Vault;

inline constexpr std::uint64_t HEADER_SIZE = 4096;
inline constexpr std::uint64_t INDEX_AREA_OFFSET = 8192;  // two header copies
inline constexpr std::uint64_t METADATA_SIZE = 0x402000;  // headers + two index copies
inline constexpr std::uint32_t FLAG_HIDDEN_RESERVE = 1;   // outer volume has a hidden reserve
inline constexpr std::uint32_t FLAG_HIDDEN_VOLUME = 2;    // this header governs a hidden volume
inline constexpr std::uint32_t HEADER_FORMAT_VERSION = 1;
inline constexpr std::uint32_t HEADER_SCHEME = 1;
inline constexpr std::size_t HEADER_DIGEST_OFFSET = 4064;

struct Header {
  std::uint32_t flags = 0;
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  std::uint32_t write_counter = 0;
  std::array<std::uint8_t, 32> kdf_salt{};
  std::array<std::uint8_t, 32> key_check{};
  std::array<std::uint8_t, 16> volume_id{};
  std::array<std::uint8_t, 12> wrap_nonce{};
  std::array<std::uint8_t, 48> wrapped_key{};
  std::uint64_t spare_random = 0;
  std::uint64_t index_nonce_prefix = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_len = 0;
  std::uint64_t volume_end = 0;
  std::uint64_t hidden_offset = 0;
  std::uint64_t created_at = 0;  // Unix seconds

  friend bool operator==(const Header&, const Header&) = default;
};

using HeaderBytes = std::array<std::uint8_t, HEADER_SIZE>;

HeaderBytes encode_header(const Header& header);

// nullopt unless the bytes are exactly one valid copy (magic and version, digest, scheme).
std::optional<Header> decode_header(std::span<const std::uint8_t> bytes);

// The newer valid copy of the header pair at `base`, and which copy it was (0 = A, 1 = B).
struct HeaderCopy {
  Header header;
  std::uint8_t copy = 0;
};
VaultResult<HeaderCopy> read_header_copy(const File& file, std::uint64_t base);

// Same as read_header_copy, header only.
VaultResult<Header> read_header(const File& file, std::uint64_t base);

// Writes vault.header (counter raised by one, never 0) to the copy that does not hold the
// newest valid header, then flushes. Only a successful write moves vault.header_copy, so a
// torn rewrite is retried on the same copy and the other valid copy is never overwritten.
VaultResult<void> write_header(Vault& vault);

}  // namespace vyre
