// AES-256-GCM on Linux: OpenSSL's EVP interface, one reusable cipher context per thread.
#ifndef _WIN32

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "core/aes_gcm.hpp"
#include "core/crypto.hpp"

namespace vyre::gcm {
namespace {

// Deleters that let unique_ptr free OpenSSL objects.
struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

// Fetched once per process; if it comes back null, every seal and open fails at its first check.
const EVP_CIPHER* aes_256_gcm() {
  static const std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  return cipher.get();
}

EVP_CIPHER_CTX* thread_ctx() {
  // Created lazily for each thread and freed at thread exit; because each thread has its own
  // context, no locking is needed.
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  return ctx.get();
}

// Resets the context on every exit so no key schedule outlives the call.
struct CtxUse {
  // The destructor runs on every return path, failures included.
  EVP_CIPHER_CTX* ctx = thread_ctx();
  ~CtxUse() {
    if (ctx) EVP_CIPHER_CTX_reset(ctx);
  }
};

// EVP update lengths are int, so larger sizes are refused before the casts below.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

bool seal(std::span<const std::uint8_t, KEY_SIZE> key, std::span<const std::uint8_t, NONCE_SIZE> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
          std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_SIZE> tag) {
  CtxUse use;
  const EVP_CIPHER* cipher = aes_256_gcm();
  if (!use.ctx || !cipher || !fits_int(aad.size()) || !fits_int(plaintext.size())) return false;
  // Sets cipher, key and IV in one call; 12 bytes is the GCM default IV length, so no length
  // control call is needed.
  if (EVP_EncryptInit_ex2(use.ctx, cipher, key.data(), nonce.data(), nullptr) != 1) return false;
  int len = 0;
  // AAD goes in with a null output pointer.
  if (!aad.empty() &&
      EVP_EncryptUpdate(use.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (!plaintext.empty() && EVP_EncryptUpdate(use.ctx, ciphertext, &len, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1)
    return false;
  int tail = 0;
  // For GCM this writes no bytes, but it must come before the tag is read.
  if (EVP_EncryptFinal_ex(use.ctx, ciphertext + plaintext.size(), &tail) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(use.ctx, EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag.data()) == 1;
}

bool open(std::span<const std::uint8_t, KEY_SIZE> key, std::span<const std::uint8_t, NONCE_SIZE> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
          std::span<const std::uint8_t, TAG_SIZE> tag, std::uint8_t* plaintext) {
  CtxUse use;
  // Used only once decryption may have written output; the earlier failures return plainly because
  // nothing has been written yet.
  auto fail = [&] {
    if (!ciphertext.empty()) vyre::secure_wipe(plaintext, ciphertext.size());
    return false;
  };
  const EVP_CIPHER* cipher = aes_256_gcm();
  if (!use.ctx || !cipher || !fits_int(aad.size()) || !fits_int(ciphertext.size())) return false;
  if (EVP_DecryptInit_ex2(use.ctx, cipher, key.data(), nonce.data(), nullptr) != 1) return false;
  int len = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(use.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (!ciphertext.empty() && EVP_DecryptUpdate(use.ctx, plaintext, &len, ciphertext.data(),
                                               static_cast<int>(ciphertext.size())) != 1)
    return fail();
  // The expected tag must be set before Final, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(use.ctx, EVP_CTRL_GCM_SET_TAG, TAG_SIZE,
                          const_cast<std::uint8_t*>(tag.data())) != 1)
    return fail();
  int tail = 0;
  // Final fails on a tag mismatch, and the plaintext is then wiped.
  if (EVP_DecryptFinal_ex(use.ctx, plaintext + ciphertext.size(), &tail) != 1) return fail();
  return true;
}

}  // namespace vyre::gcm

#endif
