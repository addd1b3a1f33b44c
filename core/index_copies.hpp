// The two encrypted index copies of a volume (IndexBlock, 2 MiB each) and how the Manifest of
// an open Vault is saved to, read from and reloaded from them. save_index and reload_index
// need exclusive use of the Vault; read_index and the block helpers touch only their arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/key_schedule.hpp"
#include "core/manifest.hpp"
#include "core/platform/file.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct Vault;

inline constexpr std::uint64_t INDEX_BLOCK_SIZE = 0x200000;
inline constexpr std::size_t INDEX_DIGEST_OFFSET = 0x1FFFE0;
inline constexpr std::size_t INDEX_BODY_OFFSET = 32;
inline constexpr std::size_t MAX_INDEX_BODY = 2097072;  // sealed body ends at the digest
inline constexpr std::size_t MAX_ENTRIES = 12000;
inline constexpr std::uint32_t INDEX_MAGIC = 0x58495956;  // "VYIX" as a little-endian word

// The largest generation a save may use: the index nonce carries only its low 32 bits, so
// going past this would repeat a nonce under the same key.
inline constexpr std::uint64_t MAX_INDEX_GENERATION = 0xFFFFFFFF;

// One copy as laid out on disk.
using IndexBlock = std::vector<std::uint8_t>;

// prefix (8 bytes as the header stores them) then the low 32 bits of the generation, big-endian.
std::array<std::uint8_t, 12> index_nonce(std::uint64_t index_nonce_prefix, std::uint64_t generation);

// AES-256-GCM seal: ciphertext then tag. Error texts "数据密钥长度错误", "加密失败".
std::expected<std::vector<std::uint8_t>, std::string> seal_payload(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
    std::span<const std::uint8_t, 16> aad, std::span<const std::uint8_t> plaintext);

// Internal "索引序列化失败：{}".
VaultError index_encode_error(const std::string& encoder_error);

// Seals and frames an encoded manifest body (1 to MAX_INDEX_BODY bytes) as one full copy of
// generation `generation`, trailer included, ready to be written at a copy's offset.
VaultResult<IndexBlock> build_index_block(std::span<const std::uint8_t> body, std::uint64_t generation,
                                          std::uint64_t index_nonce_prefix, const Key32& index_key,
                                          std::span<const std::uint8_t, 16> volume_id);
// The same into a caller's buffer (resized to INDEX_BLOCK_SIZE), so repeated saves reuse it.
VaultResult<void> build_index_block(IndexBlock& block, std::span<const std::uint8_t> body,
                                    std::uint64_t generation, std::uint64_t index_nonce_prefix,
                                    const Key32& index_key, std::span<const std::uint8_t, 16> volume_id);

// How far above the live generation a damaged copy's claimed generation is still taken to be
// a torn save of ours (each failed save of a session goes one higher, always to that copy);
// a claim further off is damage and is not trusted.
inline constexpr std::uint64_t TORN_SAVE_SPAN = 64;

struct IndexRead {
  Manifest manifest;
  std::uint64_t generation = 0;  // the winning block's generation field
  std::uint8_t copy = 0;         // 0 = A, 1 = B
  // The highest generation a save of ours may already have sealed with: the winner's when the
  // other copy is valid too; otherwise one more (a torn save to the other copy may have put
  // down ciphertext under it), or the other copy's claim when that lies within TORN_SAVE_SPAN.
  // The next save goes above it, so no index nonce is used twice.
  std::uint64_t generation_floor = 0;
};

// The newer valid copy at index_base, or nullopt when neither passes. Never fails otherwise.
std::optional<IndexRead> read_index(const File& file, std::uint64_t index_base,
                                    const Key32& index_key,
                                    std::span<const std::uint8_t, 16> volume_id);

// Writes the in-memory manifest (generation raised) to the copy not in use, flushing the data
// area first and the copy after; live_copy moves only when all of that succeeded.
VaultResult<void> save_index(Vault& vault);

// Replaces the in-memory manifest, live_copy and slot map with what is on disk.
VaultResult<void> reload_index(Vault& vault);

}  // namespace vyre
