// Argon2id on Windows (the reference implementation on our helper threads): the largest
// memory cost a vault may name, and derivations on several threads at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "core/key_schedule.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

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

}  // namespace
}  // namespace vyre
