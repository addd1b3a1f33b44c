// Cryptographically secure random values: OpenSSL's per-thread DRBG on Linux, seeded and
// reseeded from the operating system, and the system generator itself on Windows
// (core/system_random_win32.hpp). Safe from any thread.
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
