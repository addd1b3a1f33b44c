#include <gtest/gtest.h>

#include <functional>

#include "core/byte_io.hpp"
#include "core/index_codec.hpp"
#include "core/index_copies.hpp"
#include "core/random.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;
using test::TEST_KDF;
using test::TEST_PASSWORD;

constexpr std::string_view HIDDEN_PASSWORD = "hidden secret";

// Lays a hidden volume into the reserve of an open outer volume the way hidden-volume
// creation does: its own header pair (flags 3, no keyfile) and two index copies of generation 1.
void write_hidden_volume(Vault& outer, std::string_view password, std::string name) {
  const std::uint64_t base = outer.header.hidden_offset;
  Header h;
  h.flags = FLAG_HIDDEN_RESERVE | FLAG_HIDDEN_VOLUME;
  h.m_cost = TEST_KDF.m_cost;
  h.t_cost = TEST_KDF.t_cost;
  h.p_cost = TEST_KDF.p_cost;
  h.write_counter = 1;
  h.volume_id = random_array<16>();
  h.kdf_salt = random_array<32>();
  h.wrap_nonce = random_array<12>();
  Key32 key;
  random_bytes(key.span());
  auto kek = derive_kek(password, std::nullopt, h.kdf_salt, TEST_KDF);
  h.wrapped_key = *wrap_volume_key(*kek, h.wrap_nonce, key_wrap_aad(h.volume_id, h.flags), key);
  h.key_check = *compute_key_check(key);
  h.index_nonce_prefix = random_u64();
  h.data_offset = base + METADATA_SIZE;
  h.data_len = (outer.header.volume_end - h.data_offset) / SLOT_SIZE * SLOT_SIZE;
  h.volume_end = h.data_offset + h.data_len;
  const auto bytes = encode_header(h);
  ASSERT_TRUE(write_all_at(*outer.file, bytes, base).has_value());
  ASSERT_TRUE(write_all_at(*outer.file, bytes, base + HEADER_SIZE).has_value());
  auto index_key = *derive_subkey(key, INDEX_KEY_LABEL, h.volume_id);
  auto body = *encode_manifest(Manifest{1, std::move(name), {}});
  auto block = *build_index_block(body, 1, h.index_nonce_prefix, index_key, h.volume_id);
  ASSERT_TRUE(write_all_at(*outer.file, block, base + INDEX_AREA_OFFSET).has_value());
  ASSERT_TRUE(write_all_at(*outer.file, block, base + INDEX_AREA_OFFSET + INDEX_BLOCK_SIZE).has_value());
}

VaultResult<Vault> unlock(const std::filesystem::path& path, std::string_view password = TEST_PASSWORD,
                          std::optional<KeyfileDigest> keyfile = std::nullopt) {
  return unlock_container(path, password, keyfile);
}

TEST(Unlock, FileProblems) {
  TempDir dir;
  auto missing = unlock(dir / "missing.vyre");
  EXPECT_EQ(format_vault_error(missing.error()), "路径不存在：" + (dir / "missing.vyre").string());
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(unlock(dir / "folder").error().kind, VaultErrorKind::Io);

  { std::ofstream create(dir / "tiny"); }
  std::filesystem::resize_file(dir / "tiny", 100);
  EXPECT_EQ(format_vault_error(unlock(dir / "tiny").error()), "文件读写失败：读取超出容器末尾");

  const auto path = dir / "v.vyre";
  { test::make_test_vault(path); }
  test::flip_bit(path, 10);
  test::flip_bit(path, HEADER_SIZE + 10);
  EXPECT_EQ(format_vault_error(unlock(path).error()), "容器格式错误：不是有效的 .vyre 容器（头部损坏）");
}

TEST(Unlock, TheOpenVaultsFileIsRefusedAndStaysUsable) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  auto open = test::make_test_vault(path);
  auto second = unlock(path);
  ASSERT_FALSE(second.has_value());
  const std::string text = format_vault_error(second.error());
  EXPECT_TRUE(text.starts_with("操作不被支持：容器正被其它程序占用，请先关闭（")) << text;
  EXPECT_TRUE(text.ends_with(")）")) << text;  // the system error text with its code
  open.manifest.n = "still mine";
  EXPECT_TRUE(save_index(open).has_value());

  drop_vault(std::move(open));
  auto again = unlock(path);
  ASSERT_TRUE(again.has_value());  // the lock went with the dropped vault
  EXPECT_EQ(again->manifest.n, "still mine");
}

TEST(Unlock, PasswordsKeyfilesAndTheHiddenVolume) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  KeyfileDigest keyfile{};
  keyfile.fill(9);
  KeyfileDigest other_keyfile{};
  other_keyfile.fill(8);
  {
    auto outer = test::make_test_vault(path, {.size_mb = 30, .reserve_mb = 15, .name = "outer", .keyfile_digest = keyfile});
    write_hidden_volume(outer, HIDDEN_PASSWORD, "inner");
  }
  auto outer = unlock(path, TEST_PASSWORD, keyfile);
  ASSERT_TRUE(outer.has_value());
  EXPECT_FALSE(outer->is_hidden);
  EXPECT_EQ(outer->manifest.n, "outer");
  EXPECT_TRUE(hidden_header_present(*outer->file, outer->header.hidden_offset));
  const std::uint64_t hidden_offset = outer->header.hidden_offset;
  EXPECT_FALSE(hidden_header_present(*outer->file, hidden_offset + 3 * HEADER_SIZE));  // zeros
  EXPECT_FALSE(hidden_header_present(*outer->file, outer->header.volume_end + 10));
  drop_vault(std::move(*outer));

  auto hidden = unlock(path, HIDDEN_PASSWORD);
  ASSERT_TRUE(hidden.has_value()) << format_vault_error(hidden.error());
  EXPECT_TRUE(hidden->is_hidden);
  EXPECT_EQ(hidden->header_base, hidden_offset);
  EXPECT_EQ(hidden->manifest.n, "inner");
  const auto info = vault_info(*hidden);
  EXPECT_TRUE(info.hidden);
  EXPECT_TRUE(info.has_hidden);
  drop_vault(std::move(*hidden));

  struct Case {
    std::string_view password;
    std::optional<KeyfileDigest> keyfile;
  };
  const Case wrong[] = {
      {HIDDEN_PASSWORD, keyfile},       // hidden volumes are sealed without a keyfile
      {TEST_PASSWORD, other_keyfile},   // wrong keyfile
      {TEST_PASSWORD, std::nullopt},    // missing keyfile
      {"nope", std::nullopt},
  };
  for (const auto& c : wrong)
    EXPECT_EQ(format_vault_error(unlock(path, c.password, c.keyfile).error()), "口令错误或容器不是该口令创建");
}

TEST(Unlock, ReserveWithoutHiddenVolumeGivesWrongPassword) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  { test::make_test_vault(path, {.size_mb = 21, .reserve_mb = 8}); }
  EXPECT_EQ(unlock(path, "wrong").error().kind, VaultErrorKind::WrongPassword);
}

TEST(Unlock, BothIndexCopiesDamaged) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  { test::make_test_vault(path); }
  test::flip_bit(path, INDEX_AREA_OFFSET + 100);
  test::flip_bit(path, INDEX_AREA_OFFSET + INDEX_BLOCK_SIZE + 100);
  EXPECT_EQ(format_vault_error(unlock(path).error()), "数据校验失败：索引区校验失败（A/B 两份均不可用）");
  auto file = *native_file_system().open(path, OpenMode::ReadWrite);
  EXPECT_TRUE(file->try_lock_exclusive().has_value());  // the failed unlock let go of the file
}

// Layout fields are covered by the header digest but not by the key, so anyone can craft
// them: they must be refused before anything is sized or read from them.
TEST(Unlock, CraftedLayoutFieldsAreRefused) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  Header original;
  {
    auto v = test::make_test_vault(path);
    original = v.header;
  }
  struct Case {
    const char* what;
    std::function<void(Header&)> edit;
  };
  const Case cases[] = {
      {"data_len beyond the file", [](Header& h) { h.data_len = 1ull << 40; }},
      {"data_len wrapping", [](Header& h) { h.data_len = UINT64_MAX - 100; }},
      {"data_offset elsewhere", [](Header& h) { h.data_offset = 0; }},
      {"hidden_offset inside the data", [](Header& h) { h.hidden_offset = h.data_offset; }},
      {"volume_end before hidden_offset", [](Header& h) { h.volume_end = h.hidden_offset - 1; }},
  };
  for (const auto& c : cases) {
    Header h = original;
    c.edit(h);
    const auto bytes = encode_header(h);
    test::patch_file(path, 0, {bytes.begin(), bytes.end()});
    test::patch_file(path, HEADER_SIZE, {bytes.begin(), bytes.end()});
    auto r = unlock(path);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, VaultErrorKind::Format) << c.what;
  }
}

TEST(VaultInfo, SummarisesTheOpenVolume) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre", {.size_mb = 21, .reserve_mb = 8, .name = "info"});
  v.manifest.e = {{.p = "d", .d = true, .s = 999}, {.p = "d/a", .s = 10}, {.p = "b", .s = 5}};
  const auto info = vault_info(v);
  EXPECT_EQ(info.path, (dir / "v.vyre").string());
  EXPECT_EQ(info.name, "info");
  EXPECT_FALSE(info.hidden);
  EXPECT_TRUE(info.has_hidden);
  EXPECT_EQ(info.total_bytes, 71 * SLOT_SIZE);
  EXPECT_EQ(info.capacity_bytes, 71 * SLOT_SIZE);
  EXPECT_EQ(info.used_bytes, 15u);
  EXPECT_EQ(info.entries, 3u);
  EXPECT_EQ(info.m_cost, TEST_KDF.m_cost);
  EXPECT_GT(info.created_at, 1700000000);
}

TEST(CloseVault, WipesTheSubkeys) {
  TempDir dir;
  auto v = test::make_test_vault(dir / "v.vyre");
  close_vault(v);
  EXPECT_TRUE(v.data_key == Key32{});
  EXPECT_TRUE(v.index_key == Key32{});
}

}  // namespace
}  // namespace vyre
