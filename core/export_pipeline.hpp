// Decrypting one file entry of the open volume to a host file: EXPORT_WORKERS threads open
// chunks in parallel and write each at its place in a new host file, reporting through a
// bounded channel to the calling thread, which follows completion in chunk order. Workers
// never run more than EXPORT_REORDER_WINDOW chunks ahead of that order, so memory stays bounded
// for a file of any size. Only reads the Vault; the caller
// holds it exclusively, and every thread has ended before export_file returns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/vault_error.hpp"

namespace vyre {

struct Vault;
class HostFolder;

inline constexpr std::size_t EXPORT_WORKERS = 6;
inline constexpr std::size_t EXPORT_QUEUE_CAPACITY = 128;
// Chunks taken by workers ahead of the first unfinished one never number more than this.
inline constexpr std::size_t EXPORT_REORDER_WINDOW = 128;

// Writes the content of the file entry at `vault_path` to the file `name` in the held host
// `folder`. The content goes to a new file that has no name (or a temporary one) while it is
// written and takes `name` only after the last byte, so a failure leaves whatever the name held
// before. With `replace_existing` false an existing name is an error instead of being replaced.
VaultResult<void> export_file(const Vault& vault, std::string_view vault_path, HostFolder& folder,
                              const std::filesystem::path& name, bool replace_existing = true);

// The same for a host path; its folder is created when missing.
VaultResult<void> export_file(const Vault& vault, std::string_view vault_path,
                              const std::filesystem::path& target, bool replace_existing = true);

}  // namespace vyre
