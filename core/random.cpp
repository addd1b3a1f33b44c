/*
 * Builds a 64-bit value from eight random bytes, the first byte lowest.
 */
#include "core/random.hpp"

namespace vyre {

std::uint64_t random_u64() {
  auto b = random_array<8>();
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[static_cast<std::size_t>(k)];
  return v;
}

}  // namespace vyre
