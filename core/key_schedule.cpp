/*
 * Implements the volume key schedule. derive_kek checks the costs with check_kdf_params, then runs
 * Argon2id over the password, joined to the keyfile digest when there is one. The KEK it returns
 * wraps or unwraps the 32-byte volume key with AES-256-GCM, under the 28-byte AAD from
 * key_wrap_aad. The unwrapped volume key then gives the key check by HMAC and the subkeys by HKDF.
 * Everything works on its arguments only, apart from the machine's memory size, which is read once
 * and kept.
 */
#include "core/key_schedule.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "core/aes_gcm.hpp"
#include "core/byte_io.hpp"
#include "core/crypto.hpp"
#include "core/platform/physical_memory.hpp"

namespace vyre {
namespace {

// Refusals of well-formed but too costly parameters come back as Unsupported, while broken ones
// stay Internal.
VaultError too_costly(const std::string& why) {
  return VaultError::unsupported("密钥派生参数超出支持范围：" + why);
}

}  // namespace

VaultResult<void> check_kdf_params(const KdfParams& params,
                                   std::optional<std::uint64_t> physical_memory) {
  const std::uint64_t m_cost = params.m_cost;
  // Argon2id needs at least 8 KiB per lane, so p_cost 4 requires m_cost of 32 or more. The 64-bit
  // widening keeps 8 * p_cost from wrapping.
  if (params.t_cost == 0 || m_cost < 8 * std::uint64_t{params.p_cost} || m_cost > MAX_KDF_M_COST)
    return std::unexpected(VaultError::internal("KDF 参数非法"));
  if (params.p_cost > MAX_KDF_LANES)
    return std::unexpected(too_costly("并行度超过 " + std::to_string(MAX_KDF_LANES)));
  // The defaults give 65536 * 3 = 196608, so the limit is 12582912 KiB-passes. m_cost is at most
  // 0x400000, so the product cannot overflow 64 bits.
  const std::uint64_t default_work = std::uint64_t{DEFAULT_KDF_PARAMS.m_cost} * DEFAULT_KDF_PARAMS.t_cost;
  if (m_cost * params.t_cost > MAX_KDF_WORK_FACTOR * default_work)
    return std::unexpected(
        too_costly("内存 × 遍数超过默认值的 " + std::to_string(MAX_KDF_WORK_FACTOR) + " 倍"));
  // m_cost is in KiB; the default 64 MiB therefore needs at least 128 MiB of physical memory. When
  // the size is unknown, this test is skipped.
  if (physical_memory && m_cost * 1024 > *physical_memory / 2)
    return std::unexpected(too_costly("所需内存超过本机内存的一半"));
  return {};
}

VaultResult<Key32> derive_kek(std::string_view password,
                              const std::optional<KeyfileDigest>& keyfile_digest,
                              std::span<const std::uint8_t, 32> kdf_salt, const KdfParams& params) {
  SecretBytes input;
  // Room for the zero separator plus the 32 digest bytes. Without a keyfile, the input is the
  // password bytes alone.
  input.reserve(password.size() + (keyfile_digest ? 33 : 0));
  input.append({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
  if (keyfile_digest) {
    const std::uint8_t separator = 0;
    input.append({&separator, 1});
    input.append(*keyfile_digest);
  }

  // Queried once per process; later calls reuse the cached value.
  static const std::optional<std::uint64_t> memory = physical_memory_bytes();
  if (auto r = check_kdf_params(params, memory); !r) return std::unexpected(r.error());
  // Checked after assembly, so the separator and digest count toward the Argon2 password limit.
  if (input.size() > ARGON2_MAX_PASSWORD)
    return std::unexpected(VaultError::internal("KDF 参数错误: Password is too long"));

  Key32 kek;
  // Lanes stay p_cost (they define the hash); threads are capped at the cores we have.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const Argon2idCosts costs{.t_cost = params.t_cost,
                            .m_cost = params.m_cost,
                            .lanes = params.p_cost,
                            .threads = std::max(1u, std::min(params.p_cost, cores))};
  if (auto derived = argon2id({input.data(), input.size()}, kdf_salt, costs, kek.span()); !derived) {
    const Argon2Failure& failure = derived.error();
    if (failure.bad_parameters) return std::unexpected(VaultError::internal("KDF 参数错误: " + failure.why));
    return std::unexpected(VaultError::internal("密钥派生失败: " + failure.why));
  }
  return kek;
}

// Layout: "VYRE" at 0, version 1 little-endian at 4, volume id at 8 to 23, flags little-endian at
// 24. Changing either the id or the flags makes unwrapping fail.
KeyWrapAad key_wrap_aad(std::span<const std::uint8_t, 16> volume_id, std::uint32_t flags) {
  KeyWrapAad aad{};
  std::memcpy(aad.data(), "VYRE", 4);
  store_u32_le(aad.data() + 4, 1);
  std::memcpy(aad.data() + 8, volume_id.data(), 16);
  store_u32_le(aad.data() + 24, flags);
  return aad;
}

std::expected<WrappedKey, std::string> wrap_volume_key(const Key32& kek,
                                                       std::span<const std::uint8_t, 12> nonce,
                                                       std::span<const std::uint8_t> aad,
                                                       const Key32& volume_key) {
  // The 48 bytes hold the 32-byte ciphertext, then the 16-byte tag at offset 32, the same layout
  // that unwrap_volume_key splits.
  WrappedKey out{};
  if (!gcm::seal(kek.span(), nonce, aad, volume_key.span(), out.data(),
                 std::span<std::uint8_t, 16>(out.data() + 32, 16)))
    return std::unexpected("卷密钥包裹失败");
  return out;
}

std::optional<Key32> unwrap_volume_key(const Key32& kek, std::span<const std::uint8_t, 12> nonce,
                                       std::span<const std::uint8_t> aad,
                                       std::span<const std::uint8_t, 48> wrapped_key) {
  Key32 key;
  if (!gcm::open(kek.span(), nonce, aad, wrapped_key.first<32>(), wrapped_key.subspan<32, 16>(),
                 key.data()))
    return std::nullopt;
  return key;
}

std::expected<std::array<std::uint8_t, 32>, std::string> compute_key_check(const Key32& volume_key) {
  std::array<std::uint8_t, 32> out{};
  const auto* label = reinterpret_cast<const std::uint8_t*>(KEY_CHECK_LABEL.data());
  if (!hmac_sha256(volume_key.span(), {label, KEY_CHECK_LABEL.size()}, out))
    return std::unexpected("密钥校验值计算失败");
  return out;
}

std::expected<Key32, std::string> derive_subkey(const Key32& volume_key, std::string_view label,
                                                std::span<const std::uint8_t, 16> volume_id) {
  Key32 out;
  const auto* info = reinterpret_cast<const std::uint8_t*>(label.data());
  if (!hkdf_sha256(volume_key.span(), volume_id, {info, label.size()}, out.span()))
    return std::unexpected("子密钥派生失败");
  return out;
}

}  // namespace vyre
