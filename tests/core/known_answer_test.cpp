// Known answers computed outside this code base (RFC 9106, the argon2 command-line tool and
// Python's cryptography package), so a change of the file format cannot pass by agreeing with
// itself: the key derivation and wrapping, the key check and subkeys, a sealed chunk in its
// slot, and an index copy's nonce, sealed body and trailer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_io.hpp"
#include "core/chunk_store.hpp"
#include "core/crypto.hpp"
#include "core/index_copies.hpp"
#include "core/key_schedule.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::from_hex;

template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = static_cast<std::uint8_t>(first + k);
  return out;
}

template <std::size_t N>
Key32 key_of(const std::array<std::uint8_t, N>& bytes) {
  return Key32(std::span<const std::uint8_t, 32>(bytes));
}

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// The library we derive with is the reference Argon2id: RFC 9106's own test vector (with its
// secret and associated data, which our keys never use).
TEST(KnownAnswer, Argon2idOfRfc9106) {
  std::array<std::uint8_t, 32> password{};
  password.fill(0x01);
  std::array<std::uint8_t, 16> salt{};
  salt.fill(0x02);
  std::array<std::uint8_t, 8> secret{};
  secret.fill(0x03);
  std::array<std::uint8_t, 12> ad{};
  ad.fill(0x04);
  // Filling the lanes one at a time or all at once gives the same tag.
  for (const std::uint32_t threads : {1u, 4u}) {
    std::array<std::uint8_t, 32> tag{};
    const Argon2idCosts costs{.t_cost = 3, .m_cost = 32, .lanes = 4, .threads = threads};
    ASSERT_TRUE(argon2id(password, salt, costs, tag, secret, ad));
    EXPECT_EQ(bytes_of(tag), from_hex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
  }
}

// The costs at the edges of what Argon2id takes, with the tags libargon2 gives on Linux (the
// argon2 tool's, where it takes the password): an empty password (which a vault may have), one
// lane, 64 lanes; filling the lanes one at a time or several at once gives the same tag.
TEST(KnownAnswer, Argon2idAtTheEdgeCosts) {
  struct Case {
    std::string_view password;
    Argon2idCosts costs;
    const char* tag;
  };
  const Case cases[] = {
      {"", {.t_cost = 2, .m_cost = 64, .lanes = 2}, "0d90b69b7a068b7040cd32b2b7d7c1c3ee3095b09cb53d7e0018b9ab6b8270a7"},
      {"password", {.t_cost = 1, .m_cost = 64, .lanes = 1}, "e793d64ef75d58f503d4631b2b149f7f80127c5f3993d89b1c9b781e51d0b413"},
      {"password", {.t_cost = 1, .m_cost = 512, .lanes = 64}, "d5b1bdd8935211bc87ca6030805eaa5f17ac2659ab530dc6805cfdb52bba7a34"},
  };
  const std::string_view salt = "somesaltsomesalt";
  for (const Case& c : cases)
    for (const std::uint32_t threads : {1u, 3u, c.costs.lanes}) {
      SCOPED_TRACE(std::string(c.password) + " lanes " + std::to_string(c.costs.lanes) + " threads " +
                   std::to_string(threads));
      Argon2idCosts costs = c.costs;
      costs.threads = threads;
      std::array<std::uint8_t, 32> tag{};
      ASSERT_TRUE(argon2id(test::bytes_of(c.password), test::bytes_of(salt), costs, tag));
      EXPECT_EQ(bytes_of(tag), from_hex(c.tag));
    }
}

// Argon2 takes no salt shorter than 8 bytes, an empty one included; both forms refuse it with
// the same words before any memory is taken.
TEST(KnownAnswer, Argon2idRefusesAnEmptySalt) {
  std::array<std::uint8_t, 32> tag{};
  const auto refused = argon2id(test::bytes_of("password"), {}, {.t_cost = 1, .m_cost = 64, .lanes = 1, .threads = 1}, tag);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().bad_parameters);
  EXPECT_EQ(refused.error().why, "Salt is too short");
}

// Password, one 0x00, the keyfile digest; a 32-byte salt; version 0x13; 32 bytes out.
TEST(KnownAnswer, KekFromPasswordAndKeyfile) {
  const std::string salt_text = "known-answer-salt-for-vyrestone!";
  std::array<std::uint8_t, 32> salt{};
  std::copy(salt_text.begin(), salt_text.end(), salt.begin());
  KeyfileDigest keyfile{};
  keyfile.fill(0x5A);
  auto kek = derive_kek("vyrestone", keyfile, salt, {1024, 2, 2});
  ASSERT_TRUE(kek.has_value());
  EXPECT_EQ(bytes_of(kek->span()),
            from_hex("86e3b6cf256de79e50a81d074026b3b3e99bd7b6431e1686bdf56c7302166e97"));
}

// An empty password and no keyfile: Argon2id of no bytes at all.
TEST(KnownAnswer, KekFromAnEmptyPassword) {
  const std::string salt_text = "known-answer-salt-for-vyrestone!";
  std::array<std::uint8_t, 32> salt{};
  std::copy(salt_text.begin(), salt_text.end(), salt.begin());
  auto kek = derive_kek("", std::nullopt, salt, {1024, 2, 2});
  ASSERT_TRUE(kek.has_value()) << format_vault_error(kek.error());
  EXPECT_EQ(bytes_of(kek->span()),
            from_hex("e20f270b7533b7241911a6aa4463c37fbaa8dd3da582aa8134f1b2c84ab9ade7"));
}

TEST(KnownAnswer, WrappedKeyKeyCheckAndSubkeys) {
  const Key32 kek = key_of(counting<32>(0x10));
  const auto nonce = counting<12>(0x30);
  const auto volume_id = counting<16>(0xA0);
  const Key32 volume_key = key_of(counting<32>(0x40));

  auto wrapped = wrap_volume_key(kek, nonce, key_wrap_aad(volume_id, FLAG_HIDDEN_RESERVE), volume_key);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(bytes_of(*wrapped), from_hex("d65167cab478d0115c6fa2146977d6553d1fb0cfe221160484e95d80c560b2a3"
                                         "ef337dba17f2efa2ab2156cc4f15360d"));

  auto check = compute_key_check(volume_key);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(bytes_of(*check), from_hex("509ef8eac7fb35de3ff98d09d5e8204d3c3b4173a2588f9c21035857f7097b06"));

  auto data_key = derive_subkey(volume_key, DATA_KEY_LABEL, volume_id);
  auto index_key = derive_subkey(volume_key, INDEX_KEY_LABEL, volume_id);
  ASSERT_TRUE(data_key && index_key);
  EXPECT_EQ(bytes_of(data_key->span()),
            from_hex("2140abc697f636d4221560e1c6d505119dc187b36e640bd017fca49762f1bf04"));
  EXPECT_EQ(bytes_of(index_key->span()),
            from_hex("aa0a59274ad93a3df52c75cd7483cfaceff41fdbb2d88b2f22af397f1d9cbf37"));
}

// Ciphertext then tag at the start of the slot; the associated data binds the volume id, the
// slot number and the length.
TEST(KnownAnswer, ChunkSealedIntoItsSlot) {
  test::TempDir dir;
  Vault v = test::make_test_vault(dir / "v.vyre");
  v.data_key = key_of(counting<32>(0x60));
  const auto volume_id = counting<16>(0xA0);
  std::copy(volume_id.begin(), volume_id.end(), v.volume_id.begin());
  const std::string plaintext = "Known answer: chunk in slot 5 of a vault.";
  const auto nonce = counting<12>(0x80);
  const auto sealed = from_hex(
      "6951b26e11a3358fe31be091c8ef38a61b78812e06e1439a9a96620a7a62c812a48a230bbbc63e9d70"
      "4391fd858ef5d5874adb9d5ef79030ea");
  ASSERT_EQ(sealed.size(), plaintext.size() + GCM_TAG_SIZE);
  for (std::uint32_t slot : {5u, 6u})
    ASSERT_TRUE(write_all_at(*v.file, sealed, slot_offset(v.data_offset, slot)).has_value());

  const auto length = static_cast<std::uint32_t>(plaintext.size());
  std::vector<std::uint8_t> out(length);
  const ChunkRef ref{5, {nonce.begin(), nonce.end()}, length};
  ASSERT_TRUE(read_chunk(v, ref, out).has_value());
  EXPECT_EQ(std::string(out.begin(), out.end()), plaintext);
  // The same bytes in another slot, or read with another length, do not open.
  EXPECT_FALSE(read_chunk(v, ChunkRef{6, ref.n, length}, out).has_value());
  EXPECT_FALSE(read_chunk(v, ChunkRef{5, ref.n, length - 1}, out).has_value());
}

// Magic, generation, body length, the nonce (prefix as stored, then the low 32 bits of the
// generation big-endian), the sealed body, and the SHA-256 trailer over everything before it.
TEST(KnownAnswer, IndexCopyNonceBodyAndTrailer) {
  const Key32 index_key = key_of(counting<32>(0xC0));
  const auto volume_id = counting<16>(0xA0);
  const std::string body_text = "\xa3" "agbnbcatae\x80";
  const std::vector<std::uint8_t> body(body_text.begin(), body_text.end());
  auto block = build_index_block(body, 0x100000007, 0x0807060504030201, index_key, volume_id);
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->size(), INDEX_BLOCK_SIZE);
  const std::span<const std::uint8_t> b(*block);
  EXPECT_EQ(bytes_of(b.subspan(0, 16)), from_hex("56594958" "0700000001000000" "0c000000"));
  EXPECT_EQ(bytes_of(b.subspan(16, 16)), from_hex("010203040506070800000007" "00000000"));
  EXPECT_EQ(bytes_of(b.subspan(INDEX_BODY_OFFSET, body.size() + GCM_TAG_SIZE)),
            from_hex("b23d1fc1926399efc2175d7d6ad714e7371d85a6ff305c9835031b89"));
  EXPECT_EQ(bytes_of(b.subspan(INDEX_DIGEST_OFFSET)),
            from_hex("c16b82551d9009170386d6eca7f1366227eaa1c729bd60cb8923ea6a663fab5e"));
}

}  // namespace
}  // namespace vyre
