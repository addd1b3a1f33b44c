// The key schedule of a volume: Argon2id KEK from password and keyfile digest, AES-256-GCM
// wrapping of the volume key, the key check, and the HKDF subkeys. Pure functions over
// their arguments; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/secret_bytes.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct KdfParams {
  std::uint32_t m_cost = 0;  // KiB
  std::uint32_t t_cost = 0;  // passes
  std::uint32_t p_cost = 0;  // lanes

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// Every header this program makes or re-wraps carries these costs.
inline constexpr KdfParams DEFAULT_KDF_PARAMS{65536, 3, 4};
inline constexpr std::uint32_t MAX_KDF_M_COST = 0x400000;  // 4 GiB

// Every header this program writes carries the defaults, so a header asking for far more work
// than they do can only be crafted or broken: it is refused before anything is derived, since
// deriving with it could run for hours, exhaust memory, or start a thread per lane.
inline constexpr std::uint64_t MAX_KDF_WORK_FACTOR = 64;  // x the defaults' memory x passes
inline constexpr std::uint32_t MAX_KDF_LANES = 64;

// Part of the file format: the message of the key-check HMAC. Every build that shares
// vault files must use exactly these 14 bytes.
inline constexpr std::string_view KEY_CHECK_LABEL = "vyre-v1-kcheck";
inline constexpr std::string_view DATA_KEY_LABEL = "vyre-v1-data";
inline constexpr std::string_view INDEX_KEY_LABEL = "vyre-v1-index";

using KeyfileDigest = std::array<std::uint8_t, 32>;
using VolumeId = std::array<std::uint8_t, 16>;
using KeyWrapAad = std::array<std::uint8_t, 28>;
using WrappedKey = std::array<std::uint8_t, 48>;

// Checks the costs before anything is derived: Internal "KDF 参数非法" when they break
// Argon2id's own rules, Unsupported "密钥派生参数超出支持范围：..." when they ask for more than
// MAX_KDF_WORK_FACTOR times the defaults' memory x passes, more lanes than MAX_KDF_LANES, or
// more than half of `physical_memory` (not tested when that is unknown).
VaultResult<void> check_kdf_params(const KdfParams& params,
                                   std::optional<std::uint64_t> physical_memory);

// Refusals as check_kdf_params against this machine's memory; otherwise Internal with
// "KDF 参数错误: ..." or "密钥派生失败: ..." from Argon2id.
VaultResult<Key32> derive_kek(std::string_view password,
                              const std::optional<KeyfileDigest>& keyfile_digest,
                              std::span<const std::uint8_t, 32> kdf_salt, const KdfParams& params);

KeyWrapAad key_wrap_aad(std::span<const std::uint8_t, 16> volume_id, std::uint32_t flags);

std::expected<WrappedKey, std::string> wrap_volume_key(const Key32& kek,
                                                       std::span<const std::uint8_t, 12> nonce,
                                                       std::span<const std::uint8_t> aad,
                                                       const Key32& volume_key);

// nullopt for a wrong KEK (password or keyfile), a damaged wrap, or a changed AAD.
std::optional<Key32> unwrap_volume_key(const Key32& kek, std::span<const std::uint8_t, 12> nonce,
                                       std::span<const std::uint8_t> aad,
                                       std::span<const std::uint8_t, 48> wrapped_key);

// HMAC-SHA256(volume key, KEY_CHECK_LABEL); compared with the header's key_check.
std::expected<std::array<std::uint8_t, 32>, std::string> compute_key_check(const Key32& volume_key);

// HKDF-SHA256: salt volume_id, input the volume key, info the label, 32 bytes out.
std::expected<Key32, std::string> derive_subkey(const Key32& volume_key, std::string_view label,
                                                std::span<const std::uint8_t, 16> volume_id);

}  // namespace vyre
