// VaultInfo and HiddenInfo: the status records of an open vault, and build_vault_info.
// Thread-safety: pure functions of a Vault the caller holds (under the open-vault mutex).
#pragma once

#include <cstdint>
#include <string>

#include "core/vault.hpp"

namespace vyre {

// JSON keys in this order: "reserved", "exists", "capacity_bytes", "free_bytes".
struct HiddenInfo {
    bool reserved = false;
    bool exists = false;
    std::uint64_t capacity_bytes = 0;
    std::uint64_t free_bytes = 0;
};

// JSON keys in this order: "info", "freeBytes", "hidden", "path", "locked".
struct VaultInfo {
    VaultSummary info;
    std::uint64_t free_bytes = 0;
    HiddenInfo hidden;
    std::string path;
    bool locked = false;
};

// The reserve of an outer volume: (volume_end - hidden_offset) - METADATA_SIZE, each step 0 when
// negative; `exists` read from the file again.
HiddenInfo reserve_hidden_info(const Vault& vault);

// Never fails, changes nothing.
VaultInfo build_vault_info(const Vault& vault);

}  // namespace vyre
