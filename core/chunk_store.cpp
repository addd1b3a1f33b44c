#include "core/chunk_store.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "core/aes_gcm.hpp"
#include "core/byte_io.hpp"
#include "core/random.hpp"
#include "core/vault.hpp"

namespace vyre {
namespace {

VaultError chunk_error(std::uint32_t slot, const char* what) {
  return VaultError::integrity("数据块 #" + std::to_string(slot) + " " + what);
}

}  // namespace

std::uint64_t used_slot_count(const SlotMap& slot_map) {
  return std::accumulate(slot_map.begin(), slot_map.end(), std::uint64_t{0});
}

std::uint64_t free_bytes(const Vault& vault) {
  const std::uint64_t slots = slot_count(vault.data_len);
  const std::uint64_t used = used_slot_count(vault.slot_map);
  return (slots > used ? slots - used : 0) * SLOT_SIZE;
}

std::array<std::uint8_t, 28> chunk_aad(std::span<const std::uint8_t, 16> volume_id,
                                       std::uint32_t slot, std::uint32_t length) {
  std::array<std::uint8_t, 28> aad{};
  std::memcpy(aad.data(), volume_id.data(), 16);
  store_u32_le(aad.data() + 16, slot);
  store_u32_le(aad.data() + 20, length);
  return aad;
}

VaultResult<ChunkRef> seal_chunk(const Key32& data_key, std::span<const std::uint8_t, 16> volume_id,
                                 std::uint32_t slot, std::span<const std::uint8_t> plaintext,
                                 std::span<std::uint8_t, SLOT_SIZE> image) {
  if (plaintext.size() > CHUNK_SIZE) return std::unexpected(VaultError::internal("加密失败"));
  const auto length = static_cast<std::uint32_t>(plaintext.size());
  const auto nonce = random_array<CHUNK_NONCE_SIZE>();
  const auto aad = chunk_aad(volume_id, slot, length);
  if (!gcm::seal(data_key.span(), nonce, aad, plaintext, image.data(),
                 std::span<std::uint8_t, GCM_TAG_SIZE>(image.data() + length, GCM_TAG_SIZE)))
    return std::unexpected(VaultError::internal("加密失败"));
  std::memset(image.data() + length + GCM_TAG_SIZE, 0, SLOT_SIZE - length - GCM_TAG_SIZE);
  return ChunkRef{slot, std::vector<std::uint8_t>(nonce.begin(), nonce.end()), length};
}

VaultResult<ChunkRef> seal_chunk(const Vault& vault, std::uint32_t slot,
                                 std::span<const std::uint8_t> plaintext,
                                 std::span<std::uint8_t, SLOT_SIZE> image) {
  return seal_chunk(vault.data_key, vault.volume_id, slot, plaintext, image);
}

VaultResult<void> write_slot(File& file, std::uint64_t data_offset, std::uint32_t slot,
                             std::span<const std::uint8_t, SLOT_SIZE> image) {
  if (auto r = write_all_at(file, image, slot_offset(data_offset, slot)); !r)
    return std::unexpected(VaultError::from_io(r.error()));
  return {};
}

VaultResult<void> read_chunk(const Vault& vault, const ChunkRef& ref, std::span<std::uint8_t> dest) {
  const std::uint32_t slot = ref.i;
  const std::uint32_t length = ref.l;
  // The index is authenticated, but a ref outside the data area or longer than a chunk can
  // only come from a crafted or broken index: refuse it instead of reading elsewhere.
  if (length > CHUNK_SIZE) return std::unexpected(chunk_error(slot, "长度非法"));
  if (dest.size() < length) return std::unexpected(chunk_error(slot, "目标缓冲区过小"));
  if (slot >= slot_count(vault.data_len)) return std::unexpected(chunk_error(slot, "超出数据区"));

  std::array<std::uint8_t, CHUNK_NONCE_SIZE> nonce{};
  std::copy_n(ref.n.begin(), std::min(ref.n.size(), nonce.size()), nonce.begin());
  const auto aad = chunk_aad(vault.volume_id, slot, length);

  thread_local std::vector<std::uint8_t> scratch;
  const std::size_t sealed = std::size_t{length} + GCM_TAG_SIZE;
  if (scratch.size() < sealed) scratch.resize(sealed);
  if (auto r = read_exact_at(*vault.file, std::span(scratch.data(), sealed),
                             slot_offset(vault.data_offset, slot));
      !r) {
    // A slot past the end of a file cut short is a damaged chunk, like any other.
    if (r.error().kind == IoErrorKind::UnexpectedEof)
      return std::unexpected(chunk_error(slot, "超出容器末尾"));
    return std::unexpected(VaultError::from_io(r.error()));
  }
  if (!gcm::open(vault.data_key.span(), nonce, aad, std::span(scratch.data(), length),
                 std::span<const std::uint8_t, GCM_TAG_SIZE>(scratch.data() + length, GCM_TAG_SIZE),
                 dest.data()))
    return std::unexpected(chunk_error(slot, "校验失败"));
  return {};
}

void rebuild_slot_map(Vault& vault) {
  const std::uint64_t slots = slot_count(vault.data_len);
  vault.slot_map.assign(slots, 0);
  vault.slot_cursor = 0;
  for (const Entry& entry : vault.manifest.e)
    for (const ChunkRef& ref : entry.c)
      if (ref.i < slots) vault.slot_map[ref.i] = 1;
  auto first_free = std::find(vault.slot_map.begin(), vault.slot_map.end(), 0);
  if (first_free != vault.slot_map.end())
    vault.slot_cursor = static_cast<std::uint32_t>(first_free - vault.slot_map.begin());
}

VaultResult<std::vector<std::uint32_t>> allocate_slots(Vault& vault, std::uint32_t count) {
  const std::uint64_t slots = std::min<std::uint64_t>(vault.slot_map.size(), slot_count(vault.data_len));
  std::vector<std::uint32_t> found;
  found.reserve(std::min<std::uint64_t>(count, slots));
  std::uint64_t k = vault.slot_cursor;
  for (std::uint64_t probes = 0; found.size() < count && probes < slots; ++probes, ++k) {
    if (k >= slots) k = 0;
    if (vault.slot_map[k] == 0) {
      found.push_back(static_cast<std::uint32_t>(k));
      vault.slot_map[k] = 1;
    }
  }
  if (found.size() < count) {
    for (std::uint32_t s : found) vault.slot_map[s] = 0;
    return std::unexpected(VaultError::no_space());
  }
  vault.slot_cursor = slots == 0 ? 0 : static_cast<std::uint32_t>(k % slots);
  return found;
}

void release_slots(Vault& vault, std::span<const std::uint32_t> slots) {
  for (std::uint32_t s : slots)
    if (s < vault.slot_map.size()) vault.slot_map[s] = 0;
}

void release_slots(Vault& vault, std::span<const ChunkRef> chunks) {
  for (const ChunkRef& ref : chunks)
    if (ref.i < vault.slot_map.size()) vault.slot_map[ref.i] = 0;
}

void wipe_slots(File& file, std::uint64_t data_offset, std::uint64_t data_len,
                std::span<const ChunkRef> chunks) {
  const std::uint64_t slots = slot_count(data_len);
  std::vector<std::uint8_t> noise(SLOT_SIZE);
  for (const ChunkRef& ref : chunks) {
    // A slot number beyond the data area would land in another volume's bytes.
    if (ref.i >= slots) continue;
    random_bytes(noise);
    (void)write_all_at(file, noise, slot_offset(data_offset, ref.i));
  }
}

}  // namespace vyre
