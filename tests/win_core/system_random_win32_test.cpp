// Random bytes on Windows from the system generator: its failure is an error.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/system_random_win32.hpp"

namespace vyre {
namespace {

long failing_generator(void*, unsigned char*, unsigned long, unsigned long) {
  return static_cast<long>(0xC0000001L);  // STATUS_UNSUCCESSFUL
}

// A generator that fails is an error, never a buffer left as it was taken for random bytes.
TEST(SystemRandom, GeneratorFailureIsAnError) {
  std::array<std::uint8_t, 32> buffer{};
  const auto filled = fill_from_system_generator(buffer, failing_generator);
  ASSERT_FALSE(filled);
  EXPECT_NE(filled.error().find("0xc0000001"), std::string::npos) << filled.error();
  EXPECT_TRUE(fill_from_system_generator(buffer));
  EXPECT_NE(buffer, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace vyre
