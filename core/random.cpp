#include "core/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace vyre {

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

std::uint64_t random_u64() {
  auto b = random_array<8>();
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[static_cast<std::size_t>(k)];
  return v;
}

}  // namespace vyre
