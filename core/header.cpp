/*
 * Lays the volume header out as a fixed block of little-endian fields sealed by a SHA-256 digest,
 * reads it back with checks, and keeps two copies of it side by side at a base offset in the file.
 * Reading decodes both copies and keeps the valid one with the larger write counter. Writing bumps
 * the counter, then rewrites the copy that is not current and flushes before switching to it, so a
 * failed write still leaves the previous good copy in place.
 */
#include "core/header.hpp"

#include <algorithm>
#include <cstring>

#include "core/byte_io.hpp"
#include "core/crypto.hpp"
#include "core/vault.hpp"

namespace vyre {
namespace {

constexpr std::uint8_t MAGIC[4] = {'V', 'Y', 'R', 'E'};
constexpr char CORRUPT_HEADER[] = "不是有效的 .vyre 容器（头部损坏）";

template <std::size_t N>
void put(HeaderBytes& out, std::size_t at, const std::array<std::uint8_t, N>& field) {
  std::memcpy(out.data() + at, field.data(), N);
}
template <std::size_t N>
void get(std::span<const std::uint8_t> in, std::size_t at, std::array<std::uint8_t, N>& field) {
  std::memcpy(field.data(), in.data() + at, N);
}

}  // namespace

HeaderBytes encode_header(const Header& h) {
  // Value-initialised, so every byte not set below stays zero and is still covered by the digest.
  HeaderBytes out{};
  std::memcpy(out.data(), MAGIC, 4);
  // Format version and scheme come from the constants, never from `h`, so a header is always
  // written in the current format.
  store_u32_le(out.data() + 4, HEADER_FORMAT_VERSION);
  store_u32_le(out.data() + 8, HEADER_SCHEME);
  store_u32_le(out.data() + 12, h.flags);
  store_u32_le(out.data() + 16, h.m_cost);
  store_u32_le(out.data() + 20, h.t_cost);
  store_u32_le(out.data() + 24, h.p_cost);
  store_u32_le(out.data() + 28, h.write_counter);
  put(out, 32, h.kdf_salt);
  put(out, 64, h.key_check);
  put(out, 96, h.volume_id);
  put(out, 112, h.wrap_nonce);
  put(out, 124, h.wrapped_key);
  store_u64_le(out.data() + 172, h.spare_random);
  store_u64_le(out.data() + 180, h.index_nonce_prefix);
  store_u64_le(out.data() + 188, h.data_offset);
  store_u64_le(out.data() + 196, h.data_len);
  store_u64_le(out.data() + 204, h.volume_end);
  store_u64_le(out.data() + 212, h.hidden_offset);
  store_u64_le(out.data() + 220, h.created_at);
  // The digest covers every byte before HEADER_DIGEST_OFFSET and is stored at that offset.
  sha256({out.data(), HEADER_DIGEST_OFFSET}, std::span<std::uint8_t, SHA256_SIZE>(out.data() + HEADER_DIGEST_OFFSET, SHA256_SIZE));
  return out;
}

std::optional<Header> decode_header(std::span<const std::uint8_t> in) {
  // Checks run in order (size, magic with version, digest, scheme), and any failure gives nullopt
  // with no reason.
  if (in.size() != HEADER_SIZE) return std::nullopt;
  // Magic and format version are one 8-byte comparison: any other version fails here.
  std::uint8_t expected_start[8];
  std::memcpy(expected_start, MAGIC, 4);
  store_u32_le(expected_start + 4, HEADER_FORMAT_VERSION);
  if (std::memcmp(in.data(), expected_start, 8) != 0) return std::nullopt;
  Sha256Digest digest;
  sha256(in.first(HEADER_DIGEST_OFFSET), digest);
  // Constant-time comparison of the stored digest against the one just computed.
  if (!constant_time_equal(digest.data(), in.data() + HEADER_DIGEST_OFFSET, digest.size())) return std::nullopt;
  if (load_u32_le(in.data() + 8) != HEADER_SCHEME) return std::nullopt;

  Header h;
  h.flags = load_u32_le(in.data() + 12);
  h.m_cost = load_u32_le(in.data() + 16);
  h.t_cost = load_u32_le(in.data() + 20);
  h.p_cost = load_u32_le(in.data() + 24);
  h.write_counter = load_u32_le(in.data() + 28);
  get(in, 32, h.kdf_salt);
  get(in, 64, h.key_check);
  get(in, 96, h.volume_id);
  get(in, 112, h.wrap_nonce);
  get(in, 124, h.wrapped_key);
  h.spare_random = load_u64_le(in.data() + 172);
  h.index_nonce_prefix = load_u64_le(in.data() + 180);
  h.data_offset = load_u64_le(in.data() + 188);
  h.data_len = load_u64_le(in.data() + 196);
  h.volume_end = load_u64_le(in.data() + 204);
  h.hidden_offset = load_u64_le(in.data() + 212);
  h.created_at = load_u64_le(in.data() + 220);
  return h;
}

VaultResult<HeaderCopy> read_header_copy(const File& file, std::uint64_t base) {
  HeaderBytes a{};
  HeaderBytes b{};
  if (auto r = read_exact_at(file, a, base); !r) return std::unexpected(VaultError::from_io(r.error()));
  // When the second copy's offset would overflow or its read fails, `b` mirrors `a`, so both
  // decode alike and copy 0 is chosen.
  if (base > UINT64_MAX - HEADER_SIZE || !read_exact_at(file, b, base + HEADER_SIZE)) b = a;

  auto ha = decode_header(a);
  auto hb = decode_header(b);
  if (ha && hb) {
    // Counters 5 and 6 pick copy 1. Equal counters pick copy 0.
    if (hb->write_counter > ha->write_counter) return HeaderCopy{*hb, 1};
    return HeaderCopy{*ha, 0};
  }
  if (ha) return HeaderCopy{*ha, 0};
  if (hb) return HeaderCopy{*hb, 1};
  return std::unexpected(VaultError::format(CORRUPT_HEADER));
}

VaultResult<Header> read_header(const File& file, std::uint64_t base) {
  auto copy = read_header_copy(file, base);
  if (!copy) return std::unexpected(copy.error());
  return copy->header;
}

namespace {

VaultResult<void> write_header_to_other_copy(Vault& vault) {
  const HeaderBytes bytes = encode_header(vault.header);
  // With copy 0 current, the write lands at header_base + HEADER_SIZE.
  const std::uint8_t target = vault.header_copy == 0 ? 1 : 0;
  if (auto r = write_all_at(*vault.file, bytes, vault.header_base + target * HEADER_SIZE); !r)
    return std::unexpected(VaultError::from_io(r.error()));
  if (auto r = vault.file->flush(); !r) return std::unexpected(VaultError::from_io(r.error()));
  // Only now does the target hold the newest header; until then the other copy stays the
  // one to keep, so a failed rewrite is retried on the same target.
  vault.header_copy = target;
  return {};
}

}  // namespace

VaultResult<void> write_header(Vault& vault) {
  Header& h = vault.header;
  const bool wraps = h.write_counter == UINT32_MAX;
  // Example: at UINT32_MAX the counter becomes 1 and goes to the other copy. The next step writes
  // 2 over the stale copy, so a later read prefers 2 over 1 instead of the old UINT32_MAX.
  h.write_counter = wraps ? 1 : h.write_counter + 1;
  if (auto r = write_header_to_other_copy(vault); !r) return r;
  // After a wrap the copy just written carries the smaller counter and would lose to the
  // stale one, so the other copy is brought up to date as well.
  if (wraps) {
    // Incremented before the second write, so the two copies never hold the same counter.
    h.write_counter += 1;
    return write_header_to_other_copy(vault);
  }
  return {};
}

}  // namespace vyre
