// The data area of a volume: fixed-size slots, each holding one AES-256-GCM sealed chunk;
// sealing, reading and wiping chunks; the in-memory slot map and slot allocation.
// Thread-safety: seal_chunk, write_slot and read_chunk only read the Vault and use per-thread
// cipher contexts and scratch, so several threads may run them at once on one vault (the
// import writer, the export workers). rebuild_slot_map, allocate_slots, release_slots and
// wipe_slots change the vault or its file and need exclusive use of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "core/key_schedule.hpp"
#include "core/manifest.hpp"
#include "core/platform/file.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct Vault;

inline constexpr std::uint32_t CHUNK_SIZE = 131072;  // plaintext bytes of a full chunk
inline constexpr std::uint64_t SLOT_SIZE = 131088;   // a full chunk sealed: CHUNK_SIZE + tag
inline constexpr std::size_t GCM_TAG_SIZE = 16;
inline constexpr std::size_t CHUNK_NONCE_SIZE = 12;

// Which slots of a data area are taken, and how many. The slots the file really holds have one
// byte each (0 free, 1 used), held only as far as the highest of them in use; a used slot beyond
// them (an index that names a slot past the end of the file) is kept apart in a sorted set. So
// neither a data length read from a header (which anyone may edit) nor a slot number an index
// names sizes the memory or the work of opening or querying: only the file and the number of
// slots in use do.
class SlotMap {
 public:
  // `slots` slots, all free; the first `dense` of them (those the file holds) get a byte each.
  void reset(std::uint64_t slots, std::uint64_t dense);

  std::uint64_t size() const { return slots_; }
  std::uint64_t used() const { return used_; }
  std::uint64_t held() const { return bytes_.size(); }
  std::uint64_t held_apart() const { return apart_.size(); }
  bool is_used(std::uint64_t slot) const {
    return slot < dense_ ? slot < bytes_.size() && bytes_[slot] != 0 : apart_.contains(slot);
  }
  std::uint8_t operator[](std::uint64_t slot) const { return is_used(slot) ? 1 : 0; }
  // The first free slot, or size() when every slot is used.
  std::uint64_t first_free() const;

  // Both ignore slots at or beyond size(); mark holds bytes as far as the slot it takes.
  void mark(std::uint64_t slot);
  void clear(std::uint64_t slot);

  friend bool operator==(const SlotMap& a, const SlotMap& b);

 private:
  std::vector<std::uint8_t> bytes_;
  std::set<std::uint64_t> apart_;  // used slots at or beyond dense_
  std::uint64_t slots_ = 0;
  std::uint64_t dense_ = 0;
  std::uint64_t used_ = 0;
};

// The image written to one slot: ciphertext, tag, zero tail.
using SlotImage = std::array<std::uint8_t, SLOT_SIZE>;

inline std::uint64_t slot_count(std::uint64_t data_len) { return data_len / SLOT_SIZE; }
inline std::uint64_t slot_offset(std::uint64_t data_offset, std::uint32_t slot) {
  return data_offset + std::uint64_t{slot} * SLOT_SIZE;
}
std::uint64_t used_slot_count(const SlotMap& slot_map);
// (slot count - used slots) x SLOT_SIZE.
std::uint64_t free_bytes(const Vault& vault);

// volume_id, slot (u32 LE), plaintext length (u32 LE), zero u32.
std::array<std::uint8_t, 28> chunk_aad(std::span<const std::uint8_t, 16> volume_id,
                                       std::uint32_t slot, std::uint32_t length);

// Seals 1..CHUNK_SIZE plaintext bytes for `slot` under a fresh random nonce into `image`
// (ciphertext, tag, zero tail: the whole image is meant to be written with write_slot).
// Returns the ChunkRef to store in the entry. Allocates nothing but the ChunkRef's nonce.
VaultResult<ChunkRef> seal_chunk(const Key32& data_key, std::span<const std::uint8_t, 16> volume_id,
                                 std::uint32_t slot, std::span<const std::uint8_t> plaintext,
                                 std::span<std::uint8_t, SLOT_SIZE> image);
VaultResult<ChunkRef> seal_chunk(const Vault& vault, std::uint32_t slot,
                                 std::span<const std::uint8_t> plaintext,
                                 std::span<std::uint8_t, SLOT_SIZE> image);

// Writes one whole slot image at its place in the data area (no flush).
VaultResult<void> write_slot(File& file, std::uint64_t data_offset, std::uint32_t slot,
                             std::span<const std::uint8_t, SLOT_SIZE> image);

// Reads and opens one chunk into the first ref.l bytes of `dest`. A chunk outside the data
// area or past the end of the file, longer than CHUNK_SIZE or failing authentication is
// Integrity; `dest` never keeps unauthenticated bytes.
VaultResult<void> read_chunk(const Vault& vault, const ChunkRef& ref, std::span<std::uint8_t> dest);

// Recomputes slot_map and slot_cursor from the manifest; slots past the end of the file that
// the manifest names are held apart.
void rebuild_slot_map(Vault& vault);

// Marks and returns `count` free slots starting at slot_cursor (wrapping), or NoSpace with
// the map unchanged.
VaultResult<std::vector<std::uint32_t>> allocate_slots(Vault& vault, std::uint32_t count);

// Marks slots free again (an import that gives back what it allocated, a deletion after
// wiping). Slots outside the map are ignored.
void release_slots(Vault& vault, std::span<const std::uint32_t> slots);
void release_slots(Vault& vault, std::span<const ChunkRef> chunks);

// Overwrites the slot of each chunk with random bytes; a failed write skips that slot. Slots
// outside the data area (data_len) or starting past the end of the file (nothing there to wipe)
// are skipped. No flush; the slot map is not touched.
void wipe_slots(File& file, std::uint64_t data_offset, std::uint64_t data_len,
                std::span<const ChunkRef> chunks);

}  // namespace vyre
