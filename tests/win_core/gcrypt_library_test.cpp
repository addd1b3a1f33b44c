// libgcrypt's set-up on Windows: the generator chosen, and that it serves random bytes.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/gcrypt_library.hpp"
#include "core/random.hpp"

namespace vyre {
namespace {

// The default generator would poll system statistics on every chunk's nonce and cipher handle,
// which made import and export several times slower; nothing here can time that, so the
// choice itself is held.
TEST(GcryptLibrary, RunsTheDrbgAndItsBytesDiffer) {
  ensure_gcrypt_ready();
  int type = 0;
  ASSERT_EQ(gcry_control(GCRYCTL_GET_CURRENT_RNG_TYPE, &type), 0u);
  EXPECT_EQ(type, GCRY_RNG_TYPE_FIPS);
  const auto a = random_array<32>();
  const auto b = random_array<32>();
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace vyre
