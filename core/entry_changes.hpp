// Changes of the entry tree of an open volume other than importing: folder creation, rename or
// move of a subtree, deletion of a subtree with its freed slots overwritten. Each change is
// made in memory and then saved with save_index. Needs exclusive use of the Vault.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct Vault;

// Creates every missing folder along `path` (as received) and saves the index when one was
// added. Exists "同名文件已存在：{prefix}" when a file holds a prefix; TooManyEntries at the limit.
VaultResult<void> ensure_folder_path(Vault& vault, std::string_view path);

// The folder path formed from `dir` and `name` ("name" alone when dir is empty), created with
// ensure_folder_path; returns the formed text, not normalised.
VaultResult<std::string> create_folder_at(Vault& vault, std::string_view dir, std::string_view name);

// Renames or moves the entry at `path` (a folder with everything under it) to its parent
// folder joined with `new_name`. Returns the new path as formed, not normalised.
VaultResult<std::string> rename_entry_tree(Vault& vault, std::string_view path,
                                           std::string_view new_name);

// Removes the entry at `path` (a folder with everything under it), saves the index, then
// overwrites the freed slots with random bytes and marks them free. Returns the count removed.
// A failed save restores the in-memory index from disk, so nothing unsaved lingers.
VaultResult<std::uint64_t> delete_entry_tree(Vault& vault, std::string_view path);

// Removes every entry whose path equals `path` exactly; the others keep their order.
void remove_entry(std::vector<Entry>& entries, std::string_view path);

// True for a top-level path; else whether the first entry at its parent is a folder.
bool parent_is_folder(std::span<const Entry> entries, std::string_view path);

// The entry operations under the names the command layer uses.
VaultResult<void> create_folder_task(Vault& vault, std::string_view path);
VaultResult<std::string> rename_entry_task(Vault& vault, std::string_view path,
                                           std::string_view new_name);
VaultResult<std::uint64_t> delete_entry_task(Vault& vault, std::string_view path);

}  // namespace vyre
