#include "core/expand.hpp"

#include <limits>

#include "core/chunk_store.hpp"
#include "core/header.hpp"

namespace vyre {

VaultResult<ExpandResult> expand_container(Vault& vault, std::uint64_t extra_mb) {
  Header& header = vault.header;
  if (header.flags & FLAG_HIDDEN_RESERVE)
    return std::unexpected(VaultError::unsupported("容器已预留隐藏卷空间，无法在线扩容"));

  // Slot numbers are 32-bit, so the data area can never hold more slots than that; this also
  // keeps every byte count below 2^64.
  constexpr std::uint64_t kMaxSlots = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t old_slots = slot_count(vault.data_len);
  const auto too_large = [] { return std::unexpected(VaultError::unsupported("扩容容量超出上限")); };
  if (extra_mb > (kMaxSlots * SLOT_SIZE) >> 20) return too_large();
  const std::uint64_t extra_bytes = extra_mb << 20;
  const std::uint64_t add_slots = (extra_bytes + SLOT_SIZE - 1) / SLOT_SIZE;
  if (old_slots + add_slots > kMaxSlots) return too_large();
  const std::uint64_t new_len = vault.data_len + add_slots * SLOT_SIZE;
  if (vault.data_offset > std::numeric_limits<std::uint64_t>::max() - new_len) return too_large();
  const std::uint64_t new_end = vault.data_offset + new_len;

  const auto old_length = vault.file->length();
  if (auto r = vault.file->set_length(new_end); !r)
    return std::unexpected(VaultError::from_io(r.error()));

  const Header before = header;
  const std::uint64_t before_len = vault.data_len;
  header.data_len = new_len;
  header.volume_end = new_end;
  header.hidden_offset = new_end;
  vault.data_len = new_len;
  if (auto r = write_header(vault); !r) {
    // The slot map still covers the old slots only, so the in-memory sizes must not run ahead
    // of it: go back to the old sizes and the old file length.
    const std::uint32_t counter = header.write_counter;
    header = before;
    header.write_counter = counter;
    vault.data_len = before_len;
    if (old_length) (void)vault.file->set_length(*old_length);
    return std::unexpected(r.error());
  }
  rebuild_slot_map(vault);
  return ExpandResult{free_bytes(vault), vault.data_len};
}

}  // namespace vyre
