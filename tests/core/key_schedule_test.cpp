/*
 * Tests key derivation and the keys built from it. derive_kek refuses illegal or too costly
 * parameters, and check_kdf_params scales its limits with machine memory. A keyfile digest is
 * joined to the password after one zero byte. The wrapped volume key only opens with the same KEK,
 * volume id and flags. Subkeys are one HKDF-SHA256 expand block, and the key check is an HMAC of a
 * fixed label.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/crypto.hpp"
#include "core/key_schedule.hpp"
#include "core/random.hpp"

namespace vyre {
namespace {

constexpr std::array<std::uint8_t, 32> SALT{1, 2, 3};
// Cheap parameters keep the derivations in these tests fast. The same parameters are used for
// every derivation that is compared.
constexpr KdfParams CHEAP{64, 1, 1};

TEST(KeySchedule, KdfCostBounds) {
  constexpr const char* ILLEGAL = "内部错误：KDF 参数非法";
  constexpr const char* TOO_COSTLY = "操作不被支持：密钥派生参数超出支持范围：";
  struct Case {
    KdfParams params;
    std::string error;  // empty: derivation succeeds; a text ending in a colon is a prefix
  };
  // The field order is m_cost, t_cost, p_cost. Zero passes is illegal. 31 memory units with 4
  // lanes is below 8 per lane and is refused, while 32 with 4 lanes derives.
  const Case cases[] = {
      {{64, 0, 1}, ILLEGAL},
      {{0x400001, 1, 1}, ILLEGAL},
      {{31, 1, 4}, ILLEGAL},
      {{0x400000, 1, 1u << 29}, ILLEGAL},
      {{0x400000, 1, 0xFFFFFFFF}, ILLEGAL},
      {{32, 1, 4}, ""},
      {{64, 1, 0}, "内部错误：KDF 参数错误: "},
      // Crafted costs are refused at once instead of running for hours or taking 4 GiB.
      {{8, 0xFFFFFFFF, 1}, TOO_COSTLY},
      {{0x400000, 1, 524288}, TOO_COSTLY},
      {{0x400000, 4, 4}, TOO_COSTLY},
      {{4096, 1, 65}, TOO_COSTLY},
  };
  for (const auto& c : cases) {
    auto kek = derive_kek("pw", std::nullopt, SALT, c.params);
    const std::string what = std::to_string(c.params.m_cost) + "/" + std::to_string(c.params.t_cost) +
                             "/" + std::to_string(c.params.p_cost);
    if (c.error.empty()) {
      EXPECT_TRUE(kek.has_value()) << what;
      continue;
    }
    ASSERT_FALSE(kek.has_value()) << what;
    const std::string text = format_vault_error(kek.error());
    // Both the ASCII ": " and the full-width colon mark an expected prefix. The full text must
    // then be longer than that prefix.
    if (c.error.ends_with(": ") || c.error.ends_with("：")) {
      EXPECT_TRUE(text.starts_with(c.error)) << what << ": " << text;
      EXPECT_GT(text.size(), c.error.size()) << what;
    } else {
      EXPECT_EQ(text, c.error) << what;
    }
  }
}

TEST(KeySchedule, CostLimitsScaleFromTheDefaultsAndTheMachine) {
  constexpr std::uint64_t GIB = 1ull << 30;
  struct Case {
    KdfParams params;
    std::uint64_t memory;
    bool accepted;
  };
  // m_cost is counted in KiB, so 0x80000 is 512 MiB, which is accepted on a 1 GiB machine, while
  // 0x80001 is refused. Every refusal must be Unsupported.
  const Case cases[] = {
      {DEFAULT_KDF_PARAMS, 2 * GIB, true},
      {{0x400000, 3, 4}, 64 * GIB, true},    // exactly 64 x the defaults' memory x passes
      {{0x400000, 3, 64}, 64 * GIB, true},   // the most lanes
      {{0x200000, 7, 4}, 64 * GIB, false},   // just past 64 x the work
      {{0x80000, 1, 4}, 1 * GIB, true},      // 512 MiB: half of the machine
      {{0x80001, 1, 4}, 1 * GIB, false},
  };
  for (const auto& c : cases) {
    auto r = check_kdf_params(c.params, c.memory);
    EXPECT_EQ(r.has_value(), c.accepted) << c.params.m_cost << "/" << c.params.t_cost;
    if (!r) {
      EXPECT_EQ(r.error().kind, VaultErrorKind::Unsupported);
    }
  }
  // With no memory figure, 4 GiB with one pass is accepted.
  EXPECT_TRUE(check_kdf_params({0x400000, 1, 4}, std::nullopt).has_value());  // memory unknown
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
  // Deriving from this joined password must give the same key as passing the digest separately, so
  // the keyfile form is exactly password, 0x00, digest.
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

  // Changing the flags, the last byte of the volume id or the KEK makes unwrapping fail. Flipping
  // byte 47, the last of the 48 wrapped bytes, also makes it fail.
  EXPECT_FALSE(unwrap_volume_key(kek, nonce, key_wrap_aad(id, 3), *wrapped));
  VolumeId other = id;
  other[15] ^= 1;
  EXPECT_FALSE(unwrap_volume_key(kek, nonce, key_wrap_aad(other, 1), *wrapped));
  Key32 wrong;
  EXPECT_FALSE(unwrap_volume_key(wrong, nonce, key_wrap_aad(id, 1), *wrapped));
  auto damaged = *wrapped;
  damaged[47] ^= 1;
  EXPECT_FALSE(unwrap_volume_key(kek, nonce, key_wrap_aad(id, 1), damaged));

  // The flags sit at bytes 24 to 27, little-endian, so 0x01020304 puts 4 at byte 24 and 1 at byte
  // 27.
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
  Sha256Digest prk{};
  ASSERT_TRUE(hmac_sha256(id, volume_key.span(), prk));
  std::vector<std::uint8_t> info(DATA_KEY_LABEL.begin(), DATA_KEY_LABEL.end());
  info.push_back(0x01);
  Sha256Digest t1{};
  ASSERT_TRUE(hmac_sha256(prk, info, t1));
  EXPECT_EQ(std::memcmp(t1.data(), data->data(), 32), 0);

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
  Sha256Digest expected{};
  const std::string_view label = "vyre-v1-kcheck";
  // The expected check value is HMAC-SHA256 under the key of the 14-byte label. It must match the
  // library result byte for byte.
  ASSERT_TRUE(hmac_sha256(key.span(), {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()}, expected));
  EXPECT_EQ(std::memcmp(expected.data(), check->data(), 32), 0);
}

}  // namespace
}  // namespace vyre
