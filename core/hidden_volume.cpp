/*
 * Builds a hidden volume inside the reserve of an open outer volume, from the reserve start at
 * outer.hidden_offset to outer.volume_end. Every check, key, the encoded header and the sealed
 * index block are prepared in memory first. Then the whole reserve is zeroed, its metadata area is
 * covered with random bytes, both index copies are written and flushed, and then both header
 * copies are written and flushed. The outer header is rewritten last. The white-space helpers only
 * clean the name stored in the new manifest.
 */
#include "core/hidden_volume.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/byte_io.hpp"
#include "core/chunk_store.hpp"
#include "core/header.hpp"
#include "core/index_codec.hpp"
#include "core/index_copies.hpp"
#include "core/random.hpp"
#include "core/wall_clock.hpp"

namespace vyre {

namespace {

// Largest single write used to zero the reserve (1 MiB); the last piece is shorter when the
// reserve is not a whole multiple.
constexpr std::uint64_t kZeroPiece = 0x100000;

// Length of the Unicode White_Space character at the start of `s`, or 0.
std::size_t white_space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  // Bytes 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000"};
  for (std::string_view w : kWide)
    if (s.starts_with(w)) return w.size();
  return 0;
}

// Tries tails of 1, 2 and 3 bytes, since each listed character takes at most three UTF-8 bytes; a
// tail counts only if it is exactly one such character, so the trailing bytes of a longer
// character are never cut alone.
std::size_t white_space_suffix(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    if (white_space_prefix(tail) == len) return len;
  }
  return 0;
}

// Leading characters go first, then trailing ones; a name made only of white space ends up empty.
std::string trim_white_space(std::string_view s) {
  while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
  return std::string(s);
}

VaultError io(const IoError& e) { return VaultError::from_io(e); }

}  // namespace

VaultResult<void> create_hidden_volume(Vault& vault, std::string_view password,
                                       std::uint64_t size_mb, std::string_view name,
                                       const KdfParams& kdf) {
  Header& outer = vault.header;
  if (vault.is_hidden) return std::unexpected(VaultError::unsupported("隐藏卷内不能再建隐藏卷"));
  if (!(outer.flags & FLAG_HIDDEN_RESERVE))
    return std::unexpected(
        VaultError::unsupported("该容器创建时未预留隐藏卷空间，请新建容器时勾选"));

  const std::uint64_t reserve = outer.hidden_offset;
  const std::uint64_t end = outer.volume_end;
  if (hidden_header_present(*vault.file, reserve))
    return std::unexpected(VaultError::exists("该容器已存在隐藏卷"));

  // A reserve that starts past the end gives 0 rather than wrapping. Example: a reserve from 100
  // MiB to 200 MiB gives max = 100 MiB - 0x402000, reported as 95 MB.
  const std::uint64_t span = reserve > end ? 0 : end - reserve;
  const std::uint64_t max = span > METADATA_SIZE ? span - METADATA_SIZE : 0;
  const auto too_large = [&] {
    return std::unexpected(VaultError::unsupported(
        "隐藏卷容量超过预留空间（最大 " + std::to_string(max >> 20) + " MB）"));
  };
  // size_mb << 20 would overflow from 2^44 on, so such sizes are refused before the shift.
  if (size_mb >= (std::uint64_t{1} << 44)) return too_large();  // its bytes exceed 64 bits
  // size_mb 0 takes max, which may still be refused below when the reserve is smaller than
  // MIN_HIDDEN_SIZE.
  const std::uint64_t size = size_mb != 0 ? size_mb << 20 : max;
  if (size < MIN_HIDDEN_SIZE) return std::unexpected(VaultError::unsupported("隐藏卷容量过小"));
  if (size > max) return too_large();

  // An error while testing the password ends the call before anything is written.
  auto same = password_opens_header(outer, password, std::nullopt);
  if (!same) return std::unexpected(same.error());
  if (*same)
    return std::unexpected(VaultError::unsupported("隐藏卷口令不能与外层卷口令相同"));

  // Every key, header and index block is ready before the first byte is written.
  const std::uint64_t data_len = size / SLOT_SIZE * SLOT_SIZE;
  Header hidden;
  hidden.flags = FLAG_HIDDEN_RESERVE | FLAG_HIDDEN_VOLUME;
  hidden.m_cost = kdf.m_cost;
  hidden.t_cost = kdf.t_cost;
  hidden.p_cost = kdf.p_cost;
  // The first write_header on this volume raises the counter from 1.
  hidden.write_counter = 1;
  hidden.volume_id = random_array<16>();
  hidden.kdf_salt = random_array<32>();
  hidden.wrap_nonce = random_array<12>();
  Key32 volume_key;
  random_bytes(volume_key.span());

  // The key-encryption key is wiped as soon as it has wrapped the volume key, on success or
  // failure.
  auto kek = derive_kek(password, std::nullopt, hidden.kdf_salt, kdf);
  if (!kek) return std::unexpected(kek.error());
  auto wrapped = wrap_volume_key(*kek, hidden.wrap_nonce, key_wrap_aad(hidden.volume_id, hidden.flags),
                                 volume_key);
  kek->wipe();
  if (!wrapped) return std::unexpected(VaultError::internal(wrapped.error()));
  hidden.wrapped_key = *wrapped;
  auto check = compute_key_check(volume_key);
  if (!check) return std::unexpected(VaultError::internal(check.error()));
  hidden.key_check = *check;
  hidden.spare_random = random_u64();
  hidden.index_nonce_prefix = random_u64();
  // The hidden data area starts right after its own two headers and two index copies.
  hidden.data_offset = reserve + METADATA_SIZE;
  hidden.data_len = data_len;
  hidden.volume_end = reserve + METADATA_SIZE + data_len;
  hidden.hidden_offset = 0;
  // now_unix_ms is in milliseconds, while created_at holds seconds.
  hidden.created_at = static_cast<std::uint64_t>(now_unix_ms() / 1000);
  const HeaderBytes header_bytes = encode_header(hidden);

  auto index_key = derive_subkey(volume_key, INDEX_KEY_LABEL, hidden.volume_id);
  // The volume key is wiped once the index key is derived, before its result is checked.
  volume_key.wipe();
  if (!index_key) return std::unexpected(VaultError::internal(index_key.error()));
  // The manifest holds only the trimmed name and an empty entry list.
  const Manifest manifest{.g = 1, .n = trim_white_space(name), .e = {}};
  auto body = encode_manifest(manifest);
  if (!body) return std::unexpected(index_encode_error(body.error()));
  if (body->size() > MAX_INDEX_BODY)
    return std::unexpected(VaultError::unsupported("隐藏卷名称过长"));
  auto block = build_index_block(*body, 1, hidden.index_nonce_prefix, *index_key, hidden.volume_id);
  index_key->wipe();
  if (!block) return std::unexpected(block.error());

  // Zero the whole reserve, then cover its metadata area with random bytes.
  {
    const std::vector<std::uint8_t> zeros(kZeroPiece, 0);
    for (std::uint64_t at = reserve; at < end;) {
      const std::uint64_t n = std::min(kZeroPiece, end - at);
      // A failed write returns at once and leaves the reserve partly zeroed; the outer header has
      // not been touched yet.
      if (auto r = write_all_at(*vault.file, std::span(zeros.data(), n), at); !r)
        return std::unexpected(io(r.error()));
      at += n;
    }
    // Header and index writes below cover only part of this area, so the rest of it stays random.
    std::vector<std::uint8_t> noise(METADATA_SIZE);
    random_bytes(noise);
    if (auto r = write_all_at(*vault.file, noise, reserve); !r) return std::unexpected(io(r.error()));
  }

  // Index copies first and flushed: the header is the commit point of the hidden volume.
  for (std::uint64_t copy = 0; copy < 2; ++copy) {
    // The copies sit one after the other from 8192 bytes past the reserve start, behind the two
    // header slots.
    const std::uint64_t at = reserve + INDEX_AREA_OFFSET + copy * INDEX_BLOCK_SIZE;
    if (auto r = write_all_at(*vault.file, *block, at); !r) return std::unexpected(io(r.error()));
  }
  if (auto r = vault.file->flush(); !r) return std::unexpected(io(r.error()));
  for (std::uint64_t copy = 0; copy < 2; ++copy) {
    // Copy A is at the reserve start and copy B one HEADER_SIZE later, both holding the same
    // bytes.
    if (auto r = write_all_at(*vault.file, header_bytes, reserve + copy * HEADER_SIZE); !r)
      return std::unexpected(io(r.error()));
  }
  if (auto r = vault.file->flush(); !r) return std::unexpected(io(r.error()));

  outer.flags |= FLAG_HIDDEN_RESERVE;
  // The outer header is written to the copy not holding its newest valid header, with its counter
  // raised.
  return write_header(vault);
}

}  // namespace vyre
