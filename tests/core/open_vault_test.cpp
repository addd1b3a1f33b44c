#include <gtest/gtest.h>

#include <functional>

#include "core/byte_io.hpp"
#include "core/entry_changes.hpp"
#include "core/index_codec.hpp"
#include "core/index_copies.hpp"
#include "core/random.hpp"
#include "core/verify.hpp"
#include "stored_file.hpp"
#include "test_vault.hpp"
#include "transfer_fixtures.hpp"

namespace vyre {
namespace {

using test::TempDir;
using test::TEST_KDF;
using test::TEST_PASSWORD;

using test::HIDDEN_PASSWORD;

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
// them: fields that contradict each other are refused before anything is sized from them.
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
      {"more slots than 32 bits number", [](Header& h) {
         h.data_len = (1ull << 32) * SLOT_SIZE;
         h.hidden_offset = h.volume_end = h.data_offset + h.data_len;
       }},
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

// A data length raised in both header copies (their digests fixed; the key does not cover
// it) to claim 2^32 - 1 slots: the owner's unlock still finds every file, and neither the
// slot map nor a free-space query grows with the claim, only with the file.
TEST(Unlock, ClaimedDataLengthBeyondTheFileCostsNothing) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  const auto bytes = test::pattern_bytes(2 * CHUNK_SIZE + 7, 3);
  Header h;
  std::uint64_t file_slots = 0;
  {
    auto v = test::make_test_vault(path);
    test::store_file(v, "a.bin", bytes);
    h = v.header;
    file_slots = slot_count(v.data_len);
  }
  constexpr std::uint64_t kClaimed = UINT32_MAX;
  h.data_len = kClaimed * SLOT_SIZE;
  h.hidden_offset = h.volume_end = h.data_offset + h.data_len;
  const auto edited = encode_header(h);
  test::patch_file(path, 0, {edited.begin(), edited.end()});
  test::patch_file(path, HEADER_SIZE, {edited.begin(), edited.end()});

  auto v = unlock(path);
  ASSERT_TRUE(v.has_value()) << format_vault_error(v.error());
  EXPECT_EQ(v->slot_map.size(), kClaimed);
  EXPECT_LE(v->slot_map.held(), file_slots + 1);
  EXPECT_EQ(used_slot_count(v->slot_map), 3u);
  EXPECT_EQ(free_bytes(*v), (kClaimed - 3) * SLOT_SIZE);
  ASSERT_EQ(v->manifest.e.size(), 1u);
  std::vector<std::uint8_t> read_back;
  for (const ChunkRef& ref : v->manifest.e[0].c) {
    std::vector<std::uint8_t> piece(ref.l);
    ASSERT_TRUE(read_chunk(*v, ref, piece).has_value());
    read_back.insert(read_back.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(read_back, bytes);
  test::store_file(*v, "b.bin", test::pattern_bytes(CHUNK_SIZE, 4));
  EXPECT_EQ(used_slot_count(v->slot_map), 4u);
  EXPECT_LE(v->slot_map.held(), file_slots + 1);
}

// The owner can also seal an index naming a slot near the top of such a claim, past the end of
// the file: the map holds that slot apart instead of a byte for every slot up to it; it stays
// taken, so no allocation lands on it, and deleting its entry frees that slot alone, leaving the
// file as long as it was.
TEST(Unlock, SlotNamedFarPastTheEndOfTheFileIsHeldApart) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  const auto bytes = test::pattern_bytes(2 * CHUNK_SIZE + 7, 3);
  constexpr std::uint32_t kFar = UINT32_MAX - 1;
  Header h;
  std::uint64_t file_slots = 0;
  {
    auto v = test::make_test_vault(path);
    test::store_file(v, "a.bin", bytes);
    v.manifest.e.push_back({.p = "far.bin", .s = 1, .c = {{kFar, std::vector<std::uint8_t>(12, 7), 1}}});
    ASSERT_TRUE(save_index(v).has_value());
    h = v.header;
    file_slots = slot_count(v.data_len);
  }
  h.data_len = std::uint64_t{UINT32_MAX} * SLOT_SIZE;
  h.hidden_offset = h.volume_end = h.data_offset + h.data_len;
  const auto edited = encode_header(h);
  test::patch_file(path, 0, {edited.begin(), edited.end()});
  test::patch_file(path, HEADER_SIZE, {edited.begin(), edited.end()});
  const auto file_size = std::filesystem::file_size(path);

  auto v = unlock(path);
  ASSERT_TRUE(v.has_value()) << format_vault_error(v.error());
  EXPECT_LE(v->slot_map.held(), file_slots);
  EXPECT_EQ(v->slot_map.held_apart(), 1u);
  EXPECT_EQ(used_slot_count(v->slot_map), 4u);
  EXPECT_TRUE(v->slot_map.is_used(kFar));
  EXPECT_EQ(v->slot_cursor, 3u);

  // From just below it, a search steps over it and wraps to the first free slot of the file.
  v->slot_cursor = kFar - 1;
  auto taken = allocate_slots(*v, 2);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, (std::vector<std::uint32_t>{kFar - 1, 3}));
  release_slots(*v, std::span<const std::uint32_t>(*taken));
  EXPECT_EQ(v->slot_map.held_apart(), 1u);

  ASSERT_EQ(delete_entry_tree(*v, "far.bin"), 1u);
  EXPECT_EQ(used_slot_count(v->slot_map), 3u);
  EXPECT_EQ(v->slot_map.held_apart(), 0u);
  for (const ChunkRef& ref : v->manifest.e.at(0).c) EXPECT_TRUE(v->slot_map.is_used(ref.i)) << ref.i;
  EXPECT_EQ(test::decrypt_entry(*v, v->manifest.e[0]), bytes);
  EXPECT_EQ(std::filesystem::file_size(path), file_size);
}

// A file cut short anywhere in its data area still opens: chunks whose slots lie past the end
// read as damaged, verification names their files, every other file reads back whole, and
// saving goes on. Only a file that lacks part of its headers or index copies is refused.
TEST(Unlock, FileCutShortInItsDataAreaOpens) {
  TempDir dir;
  const auto base = dir / "base.vyre";
  struct Stored {
    std::string path;
    std::vector<std::uint8_t> bytes;
    Entry entry;
  };
  std::vector<Stored> stored = {
      {"a.bin", test::pattern_bytes(3 * CHUNK_SIZE, 1), {}},  // slots 0-2
      {"b.bin", test::pattern_bytes(500, 2), {}},             // slot 3
      {"c.bin", test::pattern_bytes(CHUNK_SIZE + 9, 3), {}},  // slots 4-5
  };
  std::uint64_t data_offset = 0;
  {
    auto v = test::make_test_vault(base);
    data_offset = v.data_offset;
    for (Stored& s : stored) s.entry = test::store_file(v, s.path, s.bytes);
  }
  const std::uint64_t full = std::filesystem::file_size(base);
  const std::uint64_t cuts[] = {data_offset,
                                data_offset + 1,
                                data_offset + SLOT_SIZE - 1,
                                data_offset + 3 * SLOT_SIZE + 100,
                                data_offset + 3 * SLOT_SIZE + 516,  // b's sealed bytes end here
                                data_offset + 5 * SLOT_SIZE + 17,
                                data_offset + 6 * SLOT_SIZE,
                                full - 1};
  const auto path = dir / "v.vyre";
  for (std::uint64_t cut : cuts) {
    SCOPED_TRACE(cut);
    std::filesystem::remove(path);
    std::filesystem::copy_file(base, path);
    std::filesystem::resize_file(path, cut);
    {
      auto v = unlock(path);
      ASSERT_TRUE(v.has_value()) << format_vault_error(v.error());
      EXPECT_EQ(v->data_len, 71 * SLOT_SIZE);
      std::vector<std::string> expected_bad;
      for (const Stored& s : stored) {
        bool whole = true;
        std::vector<std::uint8_t> bytes;
        for (const ChunkRef& ref : s.entry.c) {
          std::vector<std::uint8_t> piece(ref.l);
          auto r = read_chunk(*v, ref, piece);
          const bool inside = slot_offset(v->data_offset, ref.i) + ref.l + GCM_TAG_SIZE <= cut;
          EXPECT_EQ(r.has_value(), inside) << s.path << " slot " << ref.i;
          if (!r) {
            EXPECT_EQ(r.error().kind, VaultErrorKind::Integrity);
            whole = false;
          }
          bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        if (whole) {
          EXPECT_EQ(bytes, s.bytes) << s.path;
        } else {
          expected_bad.push_back(s.path);
        }
      }
      EXPECT_EQ(verify_container(*v, true).bad, expected_bad);
      test::store_file(*v, "later.bin", test::pattern_bytes(2 * CHUNK_SIZE, 4));
    }
    auto again = unlock(path);
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->manifest.e.size(), stored.size() + 1);
    const auto bad = verify_container(*again, true).bad;
    EXPECT_EQ(std::ranges::count(bad, std::string("later.bin")), 0);
  }

  for (std::uint64_t cut : {data_offset - 1, INDEX_AREA_OFFSET + INDEX_BLOCK_SIZE + 100}) {
    std::filesystem::remove(path);
    std::filesystem::copy_file(base, path);
    std::filesystem::resize_file(path, cut);
    auto v = unlock(path);
    ASSERT_FALSE(v.has_value()) << cut;
    EXPECT_EQ(format_vault_error(v.error()), "容器格式错误：不是有效的 .vyre 容器（头部布局不一致）");
  }
}

// Key-derivation costs in a header are not covered by the key either: crafted ones that would
// hang unlocking or take gigabytes are refused before anything is derived.
TEST(Unlock, CraftedKdfCostsAreRefusedBeforeDeriving) {
  TempDir dir;
  const auto path = dir / "v.vyre";
  Header original;
  {
    auto v = test::make_test_vault(path);
    original = v.header;
  }
  const KdfParams crafted[] = {{8, 0xFFFFFFFF, 1}, {0x400000, 1, 524288}, {0x400000, 4, 4}};
  for (const KdfParams& costs : crafted) {
    Header h = original;
    h.m_cost = costs.m_cost;
    h.t_cost = costs.t_cost;
    h.p_cost = costs.p_cost;
    const auto bytes = encode_header(h);
    test::patch_file(path, 0, {bytes.begin(), bytes.end()});
    test::patch_file(path, HEADER_SIZE, {bytes.begin(), bytes.end()});
    auto r = unlock(path);
    ASSERT_FALSE(r.has_value()) << costs.t_cost;
    EXPECT_EQ(r.error().kind, VaultErrorKind::Unsupported) << format_vault_error(r.error());
    EXPECT_TRUE(format_vault_error(r.error()).starts_with("操作不被支持：密钥派生参数超出支持范围："));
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
