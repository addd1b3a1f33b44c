// The random source of the Windows test program. The product takes its random bytes from
// OpenSSL, which has no Windows build here; the platform layer only needs them for unguessable
// temporary names, so this program draws them from the system generator instead.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "core/random.hpp"

namespace vyre {

void random_bytes(std::span<std::uint8_t> out) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::abort();
  }
}

std::uint64_t random_u64() {
  const auto bytes = random_array<8>();
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

}  // namespace vyre
