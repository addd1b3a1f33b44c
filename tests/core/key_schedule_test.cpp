#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "core/key_schedule.hpp"
#include "core/random.hpp"

namespace vyre {
namespace {

constexpr std::array<std::uint8_t, 32> SALT{1, 2, 3};
constexpr KdfParams CHEAP{64, 1, 1};

TEST(KeySchedule, KdfCostBounds) {
  struct Case {
    KdfParams params;
    std::string error;  // empty: derivation succeeds; a trailing ": " means a prefix match
  };
  const Case cases[] = {
      {{64, 0, 1}, "KDF 参数非法"},
      {{0x400001, 1, 1}, "KDF 参数非法"},
      {{31, 1, 4}, "KDF 参数非法"},
      {{0x400000, 1, 1u << 29}, "KDF 参数非法"},
      {{0x400000, 1, 0xFFFFFFFF}, "KDF 参数非法"},
      {{32, 1, 4}, ""},
      {{64, 1, 0}, "KDF 参数错误: "},
  };
  for (const auto& c : cases) {
    auto kek = derive_kek("pw", std::nullopt, SALT, c.params);
    if (c.error.empty()) {
      EXPECT_TRUE(kek.has_value()) << c.params.m_cost;
    } else {
      ASSERT_FALSE(kek.has_value()) << c.params.m_cost << "/" << c.params.p_cost;
      EXPECT_TRUE(kek.error().starts_with(c.error)) << kek.error();
      if (c.error.ends_with(": ")) {
        EXPECT_GT(kek.error().size(), c.error.size());
      }
    }
  }
}

TEST(KeySchedule, KeyfileDigestFollowsOneZeroByte) {
  KeyfileDigest digest{};
  digest.fill(0x42);
  auto plain = derive_kek("pw", std::nullopt, SALT, CHEAP);
  auto with_keyfile = derive_kek("pw", digest, SALT, CHEAP);
  ASSERT_TRUE(plain && with_keyfile);
  EXPECT_FALSE(*plain == *with_keyfile);
  // The same bytes given as the password: password, 0x00, digest.
  std::string joined = "pw";
  joined.push_back('\0');
  joined.append(digest.begin(), digest.end());
  auto same = derive_kek(joined, std::nullopt, SALT, CHEAP);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(*same == *with_keyfile);
}

TEST(KeySchedule, WrappedKeyIsBoundToVolumeIdAndFlags) {
  Key32 kek;
  random_bytes(kek.span());
  Key32 volume_key;
  random_bytes(volume_key.span());
  VolumeId id{};
  id.fill(7);
  const auto nonce = random_array<12>();
  auto wrapped = wrap_volume_key(kek, nonce, key_wrap_aad(id, 1), volume_key);
  ASSERT_TRUE(wrapped.has_value());

  auto back = unwrap_volume_key(kek, nonce, key_wrap_aad(id, 1), *wrapped);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == volume_key);

  EXPECT_FALSE(unwrap_volume_key(kek, nonce, key_wrap_aad(id, 3), *wrapped));
  VolumeId other = id;
  other[15] ^= 1;
  EXPECT_FALSE(unwrap_volume_key(kek, nonce, key_wrap_aad(other, 1), *wrapped));
  Key32 wrong;
  EXPECT_FALSE(unwrap_volume_key(wrong, nonce, key_wrap_aad(id, 1), *wrapped));
  auto damaged = *wrapped;
  damaged[47] ^= 1;
  EXPECT_FALSE(unwrap_volume_key(kek, nonce, key_wrap_aad(id, 1), damaged));

  const auto aad = key_wrap_aad(id, 0x01020304);
  EXPECT_EQ(std::string(aad.begin(), aad.begin() + 4), "VYRE");
  EXPECT_EQ(aad[4], 1);
  EXPECT_EQ(aad[24], 4);
  EXPECT_EQ(aad[27], 1);
}

TEST(KeySchedule, SubkeysAreHkdfWithOneExpandBlock) {
  Key32 volume_key;
  random_bytes(volume_key.span());
  VolumeId id = random_array<16>();
  auto data = derive_subkey(volume_key, DATA_KEY_LABEL, id);
  auto index = derive_subkey(volume_key, INDEX_KEY_LABEL, id);
  ASSERT_TRUE(data && index);
  EXPECT_FALSE(*data == *index);

  // PRK = HMAC(salt = volume_id, volume key); T(1) = HMAC(PRK, info || 0x01).
  unsigned char prk[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), id.data(), 16, volume_key.data(), 32, prk, &len);
  std::string info(DATA_KEY_LABEL);
  info.push_back('\x01');
  unsigned char t1[32];
  HMAC(EVP_sha256(), prk, 32, reinterpret_cast<const unsigned char*>(info.data()), info.size(), t1, &len);
  EXPECT_EQ(std::memcmp(t1, data->data(), 32), 0);

  VolumeId other = id;
  other[0] ^= 1;
  EXPECT_FALSE(*derive_subkey(volume_key, DATA_KEY_LABEL, other) == *data);
}

TEST(KeySchedule, KeyCheckIsHmacOfTheFixedLabel) {
  EXPECT_EQ(KEY_CHECK_LABEL.size(), 14u);
  Key32 key;
  random_bytes(key.span());
  auto check = compute_key_check(key);
  ASSERT_TRUE(check.has_value());
  unsigned char expected[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), 32, reinterpret_cast<const unsigned char*>("vyre-v1-kcheck"), 14,
       expected, &len);
  EXPECT_EQ(std::memcmp(expected, check->data(), 32), 0);
}

}  // namespace
}  // namespace vyre
