// The crypto seam on Linux: OpenSSL 3 libcrypto, and libargon2 for Argon2id.
#ifndef _WIN32

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/argon2_failure.hpp"
#include "core/crypto.hpp"
#include "core/random.hpp"

namespace vyre {

// RAND_bytes takes an int length, so a larger request is filled in pieces of INT_MAX bytes. For 3
// GiB (3221225472 bytes) that means calls of 2147483647 and 1073741825 bytes. A generator failure
// aborts the process, so callers never get unfilled output.
void random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    std::size_t n = out.size() > INT_MAX ? INT_MAX : out.size();
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      std::fputs("vyrestone: the system random generator failed\n", stderr);
      std::abort();
    }
    out = out.subspan(n);
  }
}

void secure_wipe(void* bytes, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(bytes, size);
}

// CRYPTO_memcmp's running time does not depend on where the bytes differ; only equality is used.
bool constant_time_equal(const void* a, const void* b, std::size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

void sha256(std::span<const std::uint8_t> bytes, std::span<std::uint8_t, SHA256_SIZE> out) {
  SHA256(bytes.data(), bytes.size(), out.data());
}

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

// Each start allocates a fresh context, so calling it again discards any hash in progress. It
// returns false when allocation or initialisation fails.
bool Sha256::start() {
  state_->ctx.reset(EVP_MD_CTX_new());
  return state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

void Sha256::finish(std::span<std::uint8_t, SHA256_SIZE> out) {
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &length);
}

// Succeeds only when OpenSSL returns a result and the length written is exactly 32 bytes. The key
// length goes to OpenSSL as an int.
bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 std::span<std::uint8_t, SHA256_SIZE> out) {
  unsigned int len = 0;
  return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
              out.data(), &len) != nullptr &&
         len == SHA256_SIZE;
}

bool hkdf_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  struct KdfDeleter {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  };
  struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
  };
  // Fetched once per process as a function-local static and reused by every call. A failed fetch
  // stays cached, so every later call returns false.
  static const std::unique_ptr<EVP_KDF, KdfDeleter> hkdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!hkdf) return false;
  // Each call gets its own context, so concurrent calls share only the fetched algorithm.
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(hkdf.get()));
  if (!ctx) return false;
  // An empty salt or info is left out (OpenSSL refuses empty ones); absent, HKDF takes the
  // same zeros and empty text the standard says.
  char digest[] = "SHA256";
  // Five slots cover the largest case: digest, key, salt, info and the end marker.
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size());
  if (!salt.empty())
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  if (!info.empty())
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
  *p = OSSL_PARAM_construct_end();
  // The length of out sets how many bytes are derived. Any OpenSSL failure becomes false.
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

std::expected<void, Argon2Failure> argon2id(std::span<const std::uint8_t> password,
                                            std::span<const std::uint8_t> salt,
                                            const Argon2idCosts& costs, std::span<std::uint8_t> out,
                                            std::span<const std::uint8_t> secret,
                                            std::span<const std::uint8_t> associated) {
  // argon2id_context fills libargon2's context from the spans and costs. Any code other than
  // ARGON2_OK is turned into an Argon2Failure by argon2_failure.
  argon2_context ctx = argon2id_context(password, salt, costs, out, secret, associated);
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc == ARGON2_OK) return {};
  return std::unexpected(argon2_failure(rc));
}

}  // namespace vyre

#endif
