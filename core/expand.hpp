// Enlarging the data area of an open volume without a hidden reserve by whole slots, growing
// the file at its end. Needs the caller's exclusive use of the Vault.
#pragma once

#include <cstdint>

#include "core/vault.hpp"

namespace vyre {

struct ExpandResult {
  std::uint64_t free_bytes = 0;
  std::uint64_t capacity_bytes = 0;
};

// Adds ceil(extra_mb MiB / SLOT_SIZE) slots. Refuses a volume whose header carries
// FLAG_HIDDEN_RESERVE, and a size that would not fit the format. On failure the vault keeps
// its old size in memory and the old header is written again; the file may stay longer (its
// extra bytes are ignored), so whatever reached the disk opens, with the old or the new size.
VaultResult<ExpandResult> expand_container(Vault& vault, std::uint64_t extra_mb);

}  // namespace vyre
