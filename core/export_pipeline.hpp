// Decrypting one file entry of the open volume to a host file: up to EXPORT_WORKERS threads open
// chunks in parallel, taking them EXPORT_BATCH at a time, and write each at its place in a new
// host file, reporting through a bounded channel to the calling thread, which follows completion in
// chunk order. Workers never run more than EXPORT_REORDER_WINDOW chunks ahead of that order, so
// memory stays bounded for a file of any size. Only reads the Vault; the caller holds it
// exclusively, and every thread has ended before export_file returns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/platform/host_output.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct Vault;
class HostFolder;

inline constexpr std::size_t EXPORT_WORKERS = 6;
// Consecutive chunks a worker takes at once: the threads meet once per batch instead of once
// per chunk.
inline constexpr std::size_t EXPORT_BATCH = 8;
// Chunks whose completion may wait for the calling thread (in whole batches).
inline constexpr std::size_t EXPORT_QUEUE_CAPACITY = 128;
// Chunks taken by workers ahead of the first unfinished one never number more than this.
inline constexpr std::size_t EXPORT_REORDER_WINDOW = 128;

// The refusal of a target that is the open vault's own file, under any of its names.
inline constexpr std::string_view EXPORT_TARGET_IS_OPEN_VAULT = "导出目标是当前打开的保险库文件";

// The open vault's file, known by the handle the Vault holds, as a file no export may replace;
// nothing when its file layer cannot tell its identity.
std::optional<KeptFile> open_vault_file(const Vault& vault);

// Writes the content of the file entry at `vault_path` to the file `name` in the held host
// `folder`. The content goes to a new file that has no name (or a temporary one) while it is
// written and takes `name` only after the last byte, so a failure leaves whatever the name held
// before. With `replace_existing` false an existing name is an error instead of being replaced.
// A name that leads to the open vault's own file is never replaced: Io with the text
// EXPORT_TARGET_IS_OPEN_VAULT; nor is one of `also_kept` (the application's own files), whose
// refusal text the Io error then carries.
VaultResult<void> export_file(const Vault& vault, std::string_view vault_path, HostFolder& folder,
                              const std::filesystem::path& name, bool replace_existing = true,
                              std::span<const KeptFile> also_kept = {});

// The same for a host path; its folder is created when missing.
VaultResult<void> export_file(const Vault& vault, std::string_view vault_path,
                              const std::filesystem::path& target, bool replace_existing = true);

}  // namespace vyre
