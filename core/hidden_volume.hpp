// Creating a hidden volume inside the reserve of an open outer volume: its own password, key,
// header pair and index copies, with an empty entry list. Needs the caller's exclusive use of
// the outer Vault.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/key_schedule.hpp"
#include "core/vault.hpp"

namespace vyre {

inline constexpr std::uint64_t MIN_HIDDEN_SIZE = 0x800000;  // 8 MiB

// `size_mb` 0 takes the largest size the reserve allows. The hidden volume has no keyfile.
// `kdf` is what the hidden header carries; the product always uses DEFAULT_KDF_PARAMS, tests
// choose cheaper costs. A password that also opens the outer volume is refused (unlocking
// tries the outer volume first, so the hidden one could never be reached). The index copies
// are on disk before the hidden header, so a failure part-way never leaves a header without
// an index. The outer volume stays open; its header is rewritten once.
VaultResult<void> create_hidden_volume(Vault& vault, std::string_view password,
                                       std::uint64_t size_mb, std::string_view name,
                                       const KdfParams& kdf = DEFAULT_KDF_PARAMS);

}  // namespace vyre
