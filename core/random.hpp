// Cryptographically secure random values from the crypto library's generator (OpenSSL's
// per-thread DRBG on Linux, libgcrypt's on Windows), which seeds itself from the operating
// system. Safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vyre {

// Fills the buffer. The generator cannot fail in practice; if it ever does the process is
// stopped, because going on with predictable keys or nonces would be worse than stopping.
void random_bytes(std::span<std::uint8_t> out);

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out;
  random_bytes(out);
  return out;
}

std::uint64_t random_u64();

}  // namespace vyre
