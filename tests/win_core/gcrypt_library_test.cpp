// libgcrypt's set-up on Windows: the generator chosen, and the allocation handlers it runs on.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "core/gcrypt_library.hpp"
#include "core/random.hpp"
#include "test_vault.hpp"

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

// Memory large enough to be mapped and faulted in by several threads, in libgcrypt's own use
// (Argon2's blocks) and through its reallocation, which moves a block between the two kinds.
TEST(GcryptLibrary, LargeBlocksHoldTheirContent) {
  constexpr std::string_view password = "large memory";
  std::array<std::uint8_t, 16> salt{};
  for (std::size_t k = 0; k < salt.size(); ++k) salt[k] = static_cast<std::uint8_t>(k);
  std::array<std::uint8_t, 32> out{};
  for (const std::uint32_t threads : {1u, 4u}) {
    ASSERT_TRUE(argon2id({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, salt,
                         {.t_cost = 1, .m_cost = 16384, .lanes = 4, .threads = threads}, out));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()),
              test::from_hex("8c0ba63db0c692cb9bcb1cd1cce96ecf3eadb633ce9489e647a9490222c0a774"));
  }

  auto* block = static_cast<std::uint8_t*>(gcry_malloc(1000));
  ASSERT_NE(block, nullptr);
  for (std::size_t k = 0; k < 1000; ++k) block[k] = static_cast<std::uint8_t>(k * 7);
  block = static_cast<std::uint8_t*>(gcry_realloc(block, std::size_t{16} << 20));
  ASSERT_NE(block, nullptr);
  // Ours, behind its 16-byte head on a fresh mapping, not the C heap's.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 16u);
  block[(std::size_t{16} << 20) - 1] = 1;
  block = static_cast<std::uint8_t*>(gcry_realloc(block, 500));
  ASSERT_NE(block, nullptr);
  for (std::size_t k = 0; k < 500; ++k) ASSERT_EQ(block[k], static_cast<std::uint8_t>(k * 7));
  gcry_free(block);
}

// The helper threads outlive a derivation and are lent to one at a time: derivations on several
// threads at once (one on the lasting set, the others on sets of their own, some of another
// size) each fault their memory in and fill their lanes on their own helpers.
TEST(GcryptLibrary, DerivationsAtOnceEachGiveTheirTag) {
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
        if (argon2id({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, salt,
                     {.t_cost = 1, .m_cost = 16384, .lanes = 4, .threads = workers}, out))
          tags[t][round].assign(out.begin(), out.end());
      }
    });
  for (auto& thread : threads) thread.join();
  for (const auto& of_thread : tags)
    for (const auto& tag : of_thread) EXPECT_EQ(tag, expected);
}

}  // namespace
}  // namespace vyre
