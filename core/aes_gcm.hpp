// AES-256-GCM: OpenSSL's EVP interface on Linux (aes_gcm_openssl.cpp), libgcrypt on Windows
// (aes_gcm_gcrypt.cpp). Each call is self-contained and leaves no key schedule behind. Safe
// from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace vyre::gcm {

inline constexpr std::size_t KEY_SIZE = 32;
inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t TAG_SIZE = 16;

// Encrypts `plaintext` into `ciphertext` (same length; may be the same memory) and writes the
// tag. False when the library fails.
bool seal(std::span<const std::uint8_t, KEY_SIZE> key, std::span<const std::uint8_t, NONCE_SIZE> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
          std::uint8_t* ciphertext, std::span<std::uint8_t, TAG_SIZE> tag);

// Decrypts and checks the tag. False for a tag mismatch or a library failure; the output
// bytes are wiped then.
bool open(std::span<const std::uint8_t, KEY_SIZE> key, std::span<const std::uint8_t, NONCE_SIZE> nonce,
          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext,
          std::span<const std::uint8_t, TAG_SIZE> tag, std::uint8_t* plaintext);

}  // namespace vyre::gcm
