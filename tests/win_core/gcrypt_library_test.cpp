// libgcrypt's set-up on Windows, read back through its own calls: the generator type chosen
// and the allocator it keeps.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "core/gcrypt_library.hpp"

namespace vyre {
namespace {

// libgcrypt's generators are never used; the type chosen keeps the poll libgcrypt runs on
// every cipher and hash handle opened from doing anything.
TEST(GcryptLibrary, RunsTheSystemGeneratorType) {
  ensure_gcrypt_ready();
  int type = 0;
  ASSERT_EQ(gcry_control(GCRYCTL_GET_CURRENT_RNG_TYPE, &type), 0u);
  EXPECT_EQ(type, GCRY_RNG_TYPE_SYSTEM);
}

// libgcrypt's own allocator refuses a request for 0 bytes; no handler of ours answers it with
// memory that a size computed in too few bits would then write past.
TEST(GcryptLibrary, AllocatesNothingForZeroBytes) {
  ensure_gcrypt_ready();
  void* block = gcry_malloc(0);
  EXPECT_EQ(block, nullptr);
  gcry_free(block);
}

}  // namespace
}  // namespace vyre
