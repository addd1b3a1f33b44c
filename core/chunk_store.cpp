#include "core/chunk_store.hpp"

#include <algorithm>
#include <cstring>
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

void SlotMap::reset(std::uint64_t slots, std::uint64_t dense) {
  bytes_.clear();
  apart_.clear();
  slots_ = slots;
  dense_ = std::min(slots, dense);
  used_ = 0;
}

std::uint64_t SlotMap::first_free() const {
  const auto it = std::find(bytes_.begin(), bytes_.end(), 0);
  if (it != bytes_.end()) return static_cast<std::uint64_t>(it - bytes_.begin());
  std::uint64_t k = bytes_.size();
  if (k >= dense_) {
    // Past the dense part only the slots held apart are used: step over a run of them.
    for (auto taken = apart_.lower_bound(k); taken != apart_.end() && *taken == k; ++taken) ++k;
  }
  return std::min(k, slots_);
}

void SlotMap::mark(std::uint64_t slot) {
  if (slot >= slots_) return;
  if (slot >= dense_) {
    if (apart_.insert(slot).second) ++used_;
    return;
  }
  if (slot >= bytes_.size()) bytes_.resize(slot + 1, 0);
  if (bytes_[slot] == 0) {
    bytes_[slot] = 1;
    ++used_;
  }
}

void SlotMap::clear(std::uint64_t slot) {
  if (slot >= dense_) {
    if (apart_.erase(slot) != 0) --used_;
  } else if (slot < bytes_.size() && bytes_[slot] != 0) {
    bytes_[slot] = 0;
    --used_;
  }
}

// The same slots taken, however each map holds them.
bool operator==(const SlotMap& a, const SlotMap& b) {
  if (a.slots_ != b.slots_ || a.used_ != b.used_) return false;
  for (std::uint64_t k = 0; k < a.bytes_.size(); ++k)
    if (a.bytes_[k] != 0 && !b.is_used(k)) return false;
  return std::ranges::all_of(a.apart_, [&](std::uint64_t k) { return b.is_used(k); });
}

std::uint64_t used_slot_count(const SlotMap& slot_map) { return slot_map.used(); }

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
  // A byte per slot only for the slots the file really holds: a raised data length and an index
  // naming slots far past the end of the file then cost no more than the references themselves.
  std::uint64_t in_file = 0;
  if (vault.file) {
    if (auto length = vault.file->length(); length && *length > vault.data_offset)
      in_file = (*length - vault.data_offset) / SLOT_SIZE;
  }
  vault.slot_map.reset(slots, in_file);
  for (const Entry& entry : vault.manifest.e)
    for (const ChunkRef& ref : entry.c) vault.slot_map.mark(ref.i);
  const std::uint64_t first_free = vault.slot_map.first_free();
  vault.slot_cursor = first_free < slots ? static_cast<std::uint32_t>(first_free) : 0;
}

VaultResult<std::vector<std::uint32_t>> allocate_slots(Vault& vault, std::uint32_t count) {
  SlotMap& map = vault.slot_map;
  const std::uint64_t slots = std::min<std::uint64_t>(map.size(), slot_count(vault.data_len));
  // Refused up front when a full turn could not find enough, so a turn over a claimed area
  // of billions of free slots is never walked to learn it.
  if (count > slots - std::min(slots, map.used())) return std::unexpected(VaultError::no_space());
  std::vector<std::uint32_t> found;
  found.reserve(count);
  std::uint64_t k = vault.slot_cursor;
  for (std::uint64_t probes = 0; found.size() < count && probes < slots; ++probes, ++k) {
    if (k >= slots) k = 0;
    if (!map.is_used(k)) {
      found.push_back(static_cast<std::uint32_t>(k));
      map.mark(k);
    }
  }
  if (found.size() < count) {
    for (std::uint32_t s : found) map.clear(s);
    return std::unexpected(VaultError::no_space());
  }
  vault.slot_cursor = slots == 0 ? 0 : static_cast<std::uint32_t>(k % slots);
  return found;
}

void release_slots(Vault& vault, std::span<const std::uint32_t> slots) {
  for (std::uint32_t s : slots) vault.slot_map.clear(s);
}

void release_slots(Vault& vault, std::span<const ChunkRef> chunks) {
  for (const ChunkRef& ref : chunks) vault.slot_map.clear(ref.i);
}

void wipe_slots(File& file, std::uint64_t data_offset, std::uint64_t data_len,
                std::span<const ChunkRef> chunks) {
  const std::uint64_t slots = slot_count(data_len);
  // A slot that starts past the end of the file holds nothing, and writing there would only
  // stretch the file out to it.
  const auto length = file.length();
  std::vector<std::uint8_t> noise(SLOT_SIZE);
  for (const ChunkRef& ref : chunks) {
    // A slot number beyond the data area would land in another volume's bytes.
    if (ref.i >= slots) continue;
    if (length && slot_offset(data_offset, ref.i) >= *length) continue;
    random_bytes(noise);
    (void)write_all_at(file, noise, slot_offset(data_offset, ref.i));
  }
}

}  // namespace vyre
