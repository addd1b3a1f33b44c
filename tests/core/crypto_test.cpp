// The crypto seam against published known answers (FIPS 180-2, RFC 4231, RFC 5869, the GCM
// specification's test cases), so each form of it (OpenSSL on Linux; libgcrypt and the system
// generator on Windows) is held to the same outside reference.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/aes_gcm.hpp"
#include "core/crypto.hpp"
#include "core/random.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::from_hex;

using test::bytes_of;
// repeated gives n copies of one byte. counting gives first, first+1 and so on, with the cast
// wrapping past 0xff. For example, counting(0xf0, 10) is f0 through f9, and counting(0xb0, 80)
// ends exactly at ff.
std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t n) { return std::vector<std::uint8_t>(n, byte); }
std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(first + k);
  return out;
}
// Copies a fixed-size digest or tag into a vector so it compares directly with from_hex output.
std::vector<std::uint8_t> vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

TEST(Crypto, Sha256KnownAnswersWholeAndInPieces) {
  const struct {
    std::string_view message;
    std::string_view digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    Sha256Digest whole{};
    sha256(bytes_of(c.message), whole);
    EXPECT_EQ(vec(whole), from_hex(c.digest)) << c.message;

    // The same message fed in 7-byte pieces must give the whole-message digest. The 56-byte
    // message splits into eight full pieces and abc into one short piece. The empty message skips
    // update entirely, so start followed straight by finish must already give the empty digest.
    Sha256 stream;
    ASSERT_TRUE(stream.start());
    const auto bytes = bytes_of(c.message);
    for (std::size_t at = 0; at < bytes.size(); at += 7)
      stream.update(std::span(bytes).subspan(at, std::min<std::size_t>(7, bytes.size() - at)));
    Sha256Digest pieces{};
    stream.finish(pieces);
    EXPECT_EQ(pieces, whole) << c.message;
  }
}

TEST(Crypto, HmacSha256OfRfc4231) {
  const struct {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> message;
    std::string_view mac;
  } cases[] = {
      {repeated(0x0b, 20), bytes_of("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than a block is hashed first.
      {repeated(0xaa, 131), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    Sha256Digest mac{};
    // A false return stops the case before a buffer that may not have been filled is compared.
    ASSERT_TRUE(hmac_sha256(c.key, c.message, mac));
    EXPECT_EQ(vec(mac), from_hex(c.mac));
  }
}

TEST(Crypto, HkdfSha256OfRfc5869) {
  const struct {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> info;
    std::string_view okm;
  } cases[] = {
      {repeated(0x0b, 22), counting(0x00, 13), counting(0xf0, 10),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      // Longer inputs, and an output of three blocks, the last one cut.
      {counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
       "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // No salt and no info.
      {repeated(0x0b, 22), {}, {}, "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // hkdf_sha256 fills the whole span it is given, so the buffer sets the output length. For
    // example, 84 hex digits give 42 bytes: one full 32-byte block plus 10 bytes of a second.
    std::vector<std::uint8_t> okm(c.okm.size() / 2);
    ASSERT_TRUE(hkdf_sha256(c.key, c.salt, c.info, okm));
    EXPECT_EQ(okm, from_hex(c.okm));
  }
}

TEST(Crypto, AesGcmOfTheGcmSpecificationSealsAndOpens) {
  const struct {
    std::string_view key, nonce, aad, plain, sealed, tag;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
       "a637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
       "bcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    const auto key = from_hex(c.key);
    const auto nonce = from_hex(c.nonce);
    const auto aad = from_hex(c.aad);
    const auto plain = from_hex(c.plain);
    // The spans have fixed extents, so the key must decode to exactly 32 bytes for AES-256 and the
    // nonce to exactly 12.
    const std::span<const std::uint8_t, 32> key_span(key.data(), 32);
    const std::span<const std::uint8_t, 12> nonce_span(nonce.data(), 12);
    // sealed is sized to the plaintext because GCM output is as long as its input, and the tag
    // comes back separately. The third case's 60-byte plaintext ends in a 12-byte partial block.
    std::vector<std::uint8_t> sealed(plain.size());
    std::array<std::uint8_t, 16> tag{};
    ASSERT_TRUE(gcm::seal(key_span, nonce_span, aad, plain, sealed.data(), tag));
    EXPECT_EQ(sealed, from_hex(c.sealed));
    EXPECT_EQ(vec(tag), from_hex(c.tag));

    // In place, as the chunk store does it.
    std::vector<std::uint8_t> in_place = sealed;
    // Input and output share one buffer here, and with tag and associated data unchanged the
    // plaintext must come back intact.
    ASSERT_TRUE(gcm::open(key_span, nonce_span, aad, in_place, tag, in_place.data()));
    EXPECT_EQ(in_place, plain);

    // Any changed bit of tag, text or associated data is refused, and nothing readable is left.
    std::array<std::uint8_t, 16> bad_tag = tag;
    bad_tag[15] ^= 1;
    // The output is pre-filled with 0x5a so the zero check below shows a failed open overwrites
    // it. Otherwise it could be left untouched or partly decrypted.
    std::vector<std::uint8_t> out(plain.size(), 0x5a);
    EXPECT_FALSE(gcm::open(key_span, nonce_span, aad, sealed, bad_tag, out.data()));
    EXPECT_EQ(out, std::vector<std::uint8_t>(plain.size(), 0));
    // One extra zero byte of associated data is enough to fail authentication.
    std::vector<std::uint8_t> longer_aad = aad;
    longer_aad.push_back(0);
    EXPECT_FALSE(gcm::open(key_span, nonce_span, longer_aad, sealed, tag, out.data()));
    // The empty-plaintext case has no ciphertext byte to flip, so only its tag and associated data
    // are tested.
    if (!sealed.empty()) {
      std::vector<std::uint8_t> damaged = sealed;
      damaged[0] ^= 0x80;
      EXPECT_FALSE(gcm::open(key_span, nonce_span, aad, damaged, tag, out.data()));
    }
  }
}

TEST(Crypto, WipingAndComparing) {
  std::array<std::uint8_t, 5> secret{1, 2, 3, 4, 5};
  const std::array<std::uint8_t, 5> same{1, 2, 3, 4, 5};
  // The arrays differ only in their last byte, which shows all five bytes are compared.
  const std::array<std::uint8_t, 5> last_differs{1, 2, 3, 4, 6};
  EXPECT_TRUE(constant_time_equal(secret.data(), same.data(), 5));
  EXPECT_FALSE(constant_time_equal(secret.data(), last_differs.data(), 5));
  secure_wipe(secret.data(), secret.size());
  EXPECT_EQ(secret, (std::array<std::uint8_t, 5>{}));
}

TEST(Crypto, RandomBytesDifferEachTime) {
  // Two 32-byte draws must differ and neither may be all zeros, so a generator returning a fixed
  // or empty buffer fails here.
  const auto a = random_array<32>();
  const auto b = random_array<32>();
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

// Nonces and salts drawn on many threads at once: every one distinct and none all zeros.
TEST(Crypto, RandomValuesAcrossThreadsAreDistinct) {
  // 8 threads × 500 draws give 4000 nonces and 4000 salts, and each set's size must equal that
  // total.
  constexpr std::size_t THREADS = 8, DRAWS = 500;
  // The outer vectors are sized before any thread starts, and each thread pushes only into its own
  // index t. Threads therefore never touch the same vector.
  std::vector<std::vector<std::array<std::uint8_t, 12>>> nonces(THREADS);
  std::vector<std::vector<std::array<std::uint8_t, 32>>> salts(THREADS);
  {
    // The jthreads live in this inner block and their destructors join them at its end. All draws
    // are therefore finished before the sets are built.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < THREADS; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < DRAWS; ++k) {
          nonces[t].push_back(random_array<12>());
          salts[t].push_back(random_array<32>());
        }
      });
  }
  // std::set drops duplicates, so any repeat within or across threads would leave a size below
  // THREADS * DRAWS.
  std::set<std::array<std::uint8_t, 12>> distinct_nonces;
  std::set<std::array<std::uint8_t, 32>> distinct_salts;
  for (std::size_t t = 0; t < THREADS; ++t) {
    distinct_nonces.insert(nonces[t].begin(), nonces[t].end());
    distinct_salts.insert(salts[t].begin(), salts[t].end());
  }
  EXPECT_EQ(distinct_nonces.size(), THREADS * DRAWS);
  EXPECT_EQ(distinct_salts.size(), THREADS * DRAWS);
  EXPECT_FALSE(distinct_nonces.contains({}));
  EXPECT_FALSE(distinct_salts.contains({}));
}

TEST(Crypto, Argon2idRefusesBrokenCosts) {
  std::array<std::uint8_t, 32> out{};
  const auto salt = repeated(2, 16);
  // Fewer than 8 KiB per lane breaks Argon2's own rules.
  auto result = argon2id(bytes_of("pw"), salt, {.t_cost = 1, .m_cost = 8, .lanes = 4, .threads = 1}, out);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().bad_parameters);
  EXPECT_FALSE(result.error().why.empty());
}

}  // namespace
}  // namespace vyre
