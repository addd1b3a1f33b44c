// The crypto primitives the container needs beside AES-256-GCM (core/aes_gcm.hpp) and random
// bytes (core/random.hpp): SHA-256, HMAC-SHA256, HKDF-SHA256, Argon2id, constant-time
// comparison and wiping. One seam, two forms: OpenSSL and libargon2 on Linux
// (crypto_openssl.cpp), libgcrypt on Windows (crypto_gcrypt.cpp). Every function is safe from
// any thread; Sha256 is one object per stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace vyre {

inline constexpr std::size_t SHA256_SIZE = 32;
using Sha256Digest = std::array<std::uint8_t, SHA256_SIZE>;

// Overwrites the bytes in a way the compiler may not drop.
void secure_wipe(void* bytes, std::size_t size);

// Equal bytes, compared in a time that does not depend on where they differ.
bool constant_time_equal(const void* a, const void* b, std::size_t size);

// SHA-256 of `bytes` into `out`.
void sha256(std::span<const std::uint8_t> bytes, std::span<std::uint8_t, SHA256_SIZE> out);

// A SHA-256 over data given in pieces. False from `start` when the library cannot hash.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool start();
  void update(std::span<const std::uint8_t> bytes);
  void finish(std::span<std::uint8_t, SHA256_SIZE> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HMAC-SHA256(key, message); false when the library fails.
bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 std::span<std::uint8_t, SHA256_SIZE> out);

// HKDF-SHA256 (extract then expand) of `key` with `salt` and `info` into `out` (at most 255
// blocks); false when the library fails.
bool hkdf_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

struct Argon2idCosts {
  std::uint32_t t_cost = 0;   // passes
  std::uint32_t m_cost = 0;   // KiB
  std::uint32_t lanes = 0;
  std::uint32_t threads = 1;  // how many lanes are filled at once; does not change the result
};

struct Argon2Failure {
  bool bad_parameters = false;  // the inputs break Argon2's rules (else: out of memory, threads)
  std::string why;              // the library's own words
};

// The largest password either library takes.
inline constexpr std::size_t ARGON2_MAX_PASSWORD = 0xFFFFFFFFu;

// Argon2id version 1.3, a tag of out.size() bytes. The vault uses neither `secret` nor
// `associated` data; they are here for the standard's test vectors.
std::expected<void, Argon2Failure> argon2id(std::span<const std::uint8_t> password,
                                            std::span<const std::uint8_t> salt,
                                            const Argon2idCosts& costs, std::span<std::uint8_t> out,
                                            std::span<const std::uint8_t> secret = {},
                                            std::span<const std::uint8_t> associated = {});

}  // namespace vyre
