// The Windows crypto seam's own cases: libgcrypt's allocator as the library keeps it, Argon2id
// at the largest memory cost a vault may name, derivations on several threads at once, and the
// system generator's failure.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "core/gcrypt_library.hpp"
#include "core/key_schedule.hpp"
#include "core/system_random_win32.hpp"
#include "test_vault.hpp"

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

// 4 GiB, the largest memory a header may name, where libgcrypt 1.10's Argon2 sized its memory as
// 0 bytes and wrote past it: the Linux form's key (libargon2, the argon2 tool), or, on a machine
// that cannot give the memory, an error.
TEST(Argon2idWindows, LargestMemoryCostGivesTheLinuxKey) {
  std::array<std::uint8_t, 32> tag{};
  const auto derived = argon2id(test::bytes_of("largest memory"), test::bytes_of("somesaltsomesalt"),
                                {.t_cost = 1, .m_cost = MAX_KDF_M_COST, .lanes = 4, .threads = 4}, tag);
  if (!derived && !derived.error().bad_parameters) GTEST_SKIP() << "no 4 GiB here: " << derived.error().why;
  ASSERT_TRUE(derived) << derived.error().why;
  EXPECT_EQ(std::vector<std::uint8_t>(tag.begin(), tag.end()),
            test::from_hex("ef486386eaaa21ab92782f8bf589ceee99a54c2a590708c68e99e1b0c865e0ac"));
}

// The helper threads outlive a derivation and are lent to one at a time: derivations on several
// threads at once (one on the lasting set, the others on sets of their own, some of another
// size) each fill their lanes on their own helpers.
TEST(Argon2idWindows, DerivationsAtOnceEachGiveTheirTag) {
  constexpr std::string_view password = "large memory";
  std::array<std::uint8_t, 16> salt{};
  for (std::size_t k = 0; k < salt.size(); ++k) salt[k] = static_cast<std::uint8_t>(k);
  const auto expected = test::from_hex("8c0ba63db0c692cb9bcb1cd1cce96ecf3eadb633ce9489e647a9490222c0a774");
  constexpr std::size_t THREADS = 3, ROUNDS = 4;
  std::array<std::array<std::vector<std::uint8_t>, ROUNDS>, THREADS> tags;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < ROUNDS; ++round) {
        std::array<std::uint8_t, 32> out{};
        const std::uint32_t workers = (t + round) % 3 == 2 ? 2 : 4;
        if (argon2id(test::bytes_of(password), salt, {.t_cost = 1, .m_cost = 16384, .lanes = 4, .threads = workers},
                     out))
          tags[t][round].assign(out.begin(), out.end());
      }
    });
  for (auto& thread : threads) thread.join();
  for (const auto& of_thread : tags)
    for (const auto& tag : of_thread) EXPECT_EQ(tag, expected);
}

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
