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

  // The file only ever grows here. A header that names the larger size may be on disk from
  // the moment its write starts, so nothing is cut off again, not even after a failure; a
  // header naming the smaller size simply ignores the bytes past its data area.
  auto length = vault.file->length();
  if (!length) return std::unexpected(VaultError::from_io(length.error()));
  if (*length < new_end)
    if (auto r = vault.file->set_length(new_end); !r)
      return std::unexpected(VaultError::from_io(r.error()));

  const Header before = header;
  header.data_len = new_len;
  header.volume_end = new_end;
  header.hidden_offset = new_end;
  if (auto r = write_header(vault); !r) {
    // The user is told the expansion failed, so the old sizes go back in memory (the slot map
    // still covers only the old slots) and, as far as the disk lets us, on disk too: the
    // rewrite goes to the copy that may hold the new sizes, with a higher counter.
    const std::uint32_t counter = header.write_counter;
    header = before;
    header.write_counter = counter;
    (void)write_header(vault);
    return std::unexpected(r.error());
  }
  vault.data_len = new_len;
  rebuild_slot_map(vault);
  return ExpandResult{free_bytes(vault), vault.data_len};
}

}  // namespace vyre
