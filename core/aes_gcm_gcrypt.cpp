// AES-256-GCM on Windows: libgcrypt, one cipher handle per call (closing it wipes the key
// schedule).
#ifdef _WIN32

#include <gcrypt.h>

#include "core/aes_gcm.hpp"
#include "core/crypto.hpp"
#include "core/gcrypt_library.hpp"

namespace vyre::gcm {
namespace {

// Owns one libgcrypt GCM handle and cannot be copied, so the handle is closed exactly once. After
// a failed open the handle stays null, and start then returns false without further library calls.
struct CipherHandle {
  gcry_cipher_hd_t handle = nullptr;
  CipherHandle() {
    // Prepares the library before the first open.
    ensure_gcrypt_ready();
    if (gcry_cipher_open(&handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0) handle = nullptr;
  }
  ~CipherHandle() {
    if (handle) gcry_cipher_close(handle);
  }
  CipherHandle(const CipherHandle&) = delete;
  CipherHandle& operator=(const CipherHandle&) = delete;

  bool start(std::span<const std::uint8_t, KEY_SIZE> key, std::span<const std::uint8_t, NONCE_SIZE> nonce,
             std::span<const std::uint8_t> aad) {
    // Order matters: key, IV, optional AAD, then gcry_cipher_final, which marks the next encrypt
    // or decrypt call as the last one. The whole text must therefore go in a single call.
    return handle && gcry_cipher_setkey(handle, key.data(), key.size()) == 0 &&
           gcry_cipher_setiv(handle, nonce.data(), nonce.size()) == 0 &&
           (aad.empty() || gcry_cipher_authenticate(handle, aad.data(), aad.size()) == 0) &&
           gcry_cipher_final(handle) == 0;
  }
};

}  // namespace

bool seal(std::span<const std::uint8_t, KEY_SIZE> key, std::span<const std::uint8_t, NONCE_SIZE> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
          std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_SIZE> tag) {
  CipherHandle cipher;
  if (!cipher.start(key, nonce, aad)) return false;
  // With empty plaintext no encrypt call is made, and the tag covers the AAD alone.
  if (!plaintext.empty()) {
    // A null input asks libgcrypt to work in place.
    const std::uint8_t* in = plaintext.data() == ciphertext ? nullptr : plaintext.data();
    if (gcry_cipher_encrypt(cipher.handle, ciphertext, plaintext.size(), in, in ? plaintext.size() : 0) != 0)
      return false;
  }
  return gcry_cipher_gettag(cipher.handle, tag.data(), tag.size()) == 0;
}

bool open(std::span<const std::uint8_t, KEY_SIZE> key, std::span<const std::uint8_t, NONCE_SIZE> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
          std::span<const std::uint8_t, TAG_SIZE> tag, std::uint8_t* plaintext) {
  CipherHandle cipher;
  if (!cipher.start(key, nonce, aad)) return false;
  if (!ciphertext.empty()) {
    // Same in-place rule as in seal.
    const std::uint8_t* in = ciphertext.data() == plaintext ? nullptr : ciphertext.data();
    if (gcry_cipher_decrypt(cipher.handle, plaintext, ciphertext.size(), in, in ? ciphertext.size() : 0) != 0) {
      // Partial output from a failed decrypt is wiped.
      secure_wipe(plaintext, ciphertext.size());
      return false;
    }
  }
  // The tag is checked only after decryption has already written the plaintext, which is why a
  // mismatch must wipe it.
  if (gcry_cipher_checktag(cipher.handle, tag.data(), tag.size()) != 0) {
    if (!ciphertext.empty()) secure_wipe(plaintext, ciphertext.size());
    return false;
  }
  return true;
}

}  // namespace vyre::gcm

#endif
