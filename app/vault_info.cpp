/*
 * Derives the status record of an open vault. It reads the record from the vault's summary and
 * free space. The hidden part is filled in only for a hidden volume or for an outer volume flagged
 * with a reserve.
 */
#include "app/vault_info.hpp"

#include "core/chunk_store.hpp"
#include "core/header.hpp"

namespace vyre {

HiddenInfo reserve_hidden_info(const Vault& vault) {
    const Header& header = vault.header;
    const std::uint64_t reserve =
        header.volume_end > header.hidden_offset ? header.volume_end - header.hidden_offset : 0;
    HiddenInfo hidden;
    hidden.reserved = true;
    hidden.exists = vault.file != nullptr && hidden_header_present(*vault.file, header.hidden_offset);
    // For example, a 10 MiB reserve gives 10 MiB minus METADATA_SIZE; a reserve no larger than
    // METADATA_SIZE gives 0.
    hidden.capacity_bytes = reserve > METADATA_SIZE ? reserve - METADATA_SIZE : 0;
    // Once a hidden header is present, the outer side reports no free bytes in the reserve.
    hidden.free_bytes = hidden.exists ? 0 : hidden.capacity_bytes;
    return hidden;
}

VaultInfo build_vault_info(const Vault& vault) {
    VaultInfo info;
    info.info = vault_info(vault);
    info.free_bytes = free_bytes(vault);
    // Opened as the hidden volume itself: its capacity is its own data length, and its free space
    // is the vault's.
    if (vault.is_hidden) {
        info.hidden = HiddenInfo{.reserved = false, .exists = true, .capacity_bytes = vault.data_len,
                                 .free_bytes = info.free_bytes};
    } else if ((vault.header.flags & FLAG_HIDDEN_RESERVE) != 0) {
        info.hidden = reserve_hidden_info(vault);
    }
    info.path = info.info.path;
    info.locked = false;
    return info;
}

}  // namespace vyre
