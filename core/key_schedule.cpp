#include "core/key_schedule.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "core/aes_gcm.hpp"
#include "core/byte_io.hpp"
#include "core/platform/physical_memory.hpp"

namespace vyre {
namespace {

bool is_parameter_error(int rc) {
  // Everything libargon2 reports about its inputs, as opposed to running out of memory or
  // threads while hashing.
  return (rc <= ARGON2_OUTPUT_PTR_NULL && rc >= ARGON2_AD_PTR_MISMATCH) ||
         (rc <= ARGON2_FREE_MEMORY_CBK_NULL && rc >= ARGON2_MISSING_ARGS);
}

VaultError too_costly(const std::string& why) {
  return VaultError::unsupported("密钥派生参数超出支持范围：" + why);
}

}  // namespace

VaultResult<void> check_kdf_params(const KdfParams& params,
                                   std::optional<std::uint64_t> physical_memory) {
  const std::uint64_t m_cost = params.m_cost;
  if (params.t_cost == 0 || m_cost < 8 * std::uint64_t{params.p_cost} || m_cost > MAX_KDF_M_COST)
    return std::unexpected(VaultError::internal("KDF 参数非法"));
  if (params.p_cost > MAX_KDF_LANES)
    return std::unexpected(too_costly("并行度超过 " + std::to_string(MAX_KDF_LANES)));
  const std::uint64_t default_work = std::uint64_t{DEFAULT_KDF_PARAMS.m_cost} * DEFAULT_KDF_PARAMS.t_cost;
  if (m_cost * params.t_cost > MAX_KDF_WORK_FACTOR * default_work)
    return std::unexpected(
        too_costly("内存 × 遍数超过默认值的 " + std::to_string(MAX_KDF_WORK_FACTOR) + " 倍"));
  if (physical_memory && m_cost * 1024 > *physical_memory / 2)
    return std::unexpected(too_costly("所需内存超过本机内存的一半"));
  return {};
}

VaultResult<Key32> derive_kek(std::string_view password,
                              const std::optional<KeyfileDigest>& keyfile_digest,
                              std::span<const std::uint8_t, 32> kdf_salt, const KdfParams& params) {
  SecretBytes input;
  input.reserve(password.size() + (keyfile_digest ? 33 : 0));
  input.append({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
  if (keyfile_digest) {
    const std::uint8_t separator = 0;
    input.append({&separator, 1});
    input.append(*keyfile_digest);
  }

  static const std::optional<std::uint64_t> memory = physical_memory_bytes();
  if (auto r = check_kdf_params(params, memory); !r) return std::unexpected(r.error());
  if (input.size() > ARGON2_MAX_PWD_LENGTH)
    return std::unexpected(VaultError::internal("KDF 参数错误: Password is too long"));

  Key32 kek;
  // Lanes stay p_cost (they define the hash); threads are capped at the cores we have.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  argon2_context ctx{};
  ctx.out = kek.data();
  ctx.outlen = 32;
  ctx.pwd = const_cast<std::uint8_t*>(input.data());
  ctx.pwdlen = static_cast<std::uint32_t>(input.size());
  ctx.salt = const_cast<std::uint8_t*>(kdf_salt.data());
  ctx.saltlen = 32;
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost;
  ctx.lanes = params.p_cost;
  ctx.threads = std::max(1u, std::min(params.p_cost, cores));
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    std::string why = argon2_error_message(rc);
    if (is_parameter_error(rc)) return std::unexpected(VaultError::internal("KDF 参数错误: " + why));
    return std::unexpected(VaultError::internal("密钥派生失败: " + why));
  }
  return kek;
}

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
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), volume_key.data(), 32,
           reinterpret_cast<const unsigned char*>(KEY_CHECK_LABEL.data()), KEY_CHECK_LABEL.size(),
           out.data(), &len) == nullptr ||
      len != 32)
    return std::unexpected("密钥校验值计算失败");
  return out;
}

std::expected<Key32, std::string> derive_subkey(const Key32& volume_key, std::string_view label,
                                                std::span<const std::uint8_t, 16> volume_id) {
  struct KdfDeleter {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  };
  struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
  };
  static const std::unique_ptr<EVP_KDF, KdfDeleter> hkdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!hkdf) return std::unexpected("子密钥派生失败");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(hkdf.get()));
  if (!ctx) return std::unexpected("子密钥派生失败");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(volume_key.data()), 32),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(volume_id.data()), 16),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()), label.size()),
      OSSL_PARAM_construct_end()};
  Key32 out;
  if (EVP_KDF_derive(ctx.get(), out.data(), 32, params) != 1) return std::unexpected("子密钥派生失败");
  return out;
}

}  // namespace vyre
