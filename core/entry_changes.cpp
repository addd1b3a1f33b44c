/*
 * Edits the entry list of an open volume (vault.manifest.e) by adding folders, renaming or moving
 * a subtree, and deleting a subtree, then stores the list with save_index. Paths are normalised
 * before lookup, and a folder's subtree is every entry whose path starts with the folder's path
 * followed by '/'. When a save fails, a rename puts the old paths back and a delete reloads the
 * list from disk, so memory never holds changes the disk lacks. Freed slots are wiped and released
 * only after the index that drops them is saved.
 */
#include "core/entry_changes.hpp"

#include <algorithm>
#include <utility>

#include "core/chunk_store.hpp"
#include "core/index_copies.hpp"
#include "core/vault.hpp"
#include "core/vault_path.hpp"
#include "core/wall_clock.hpp"

namespace vyre {
namespace {

// Linear search for an exact path that returns the first match. The pointer points into the
// vector, so a push_back or erase invalidates it, and callers read what they need before changing
// the list.
const Entry* find_entry(std::span<const Entry> entries, std::string_view path) {
  auto found = std::ranges::find(entries, path, &Entry::p);
  return found == entries.end() ? nullptr : &*found;
}

// The '/' right after the prefix matters: "a/bc" is not under "a/b", and no path is under itself.
bool is_under(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

VaultResult<void> ensure_folder_path(Vault& vault, std::string_view path) {
  auto normal = normalize_path(path);
  if (!normal) return std::unexpected(std::move(normal.error()));
  if (normal->empty()) return {};
  auto& entries = vault.manifest.e;
  bool added = false;
  std::size_t end = 0;
  // Visits each prefix in turn. For "a/b/c", end goes from 0 to 1, then 3, then npos, so the
  // prefixes are "a", "a/b" and "a/b/c". Starting the search at end+1 moves past the slash already
  // found.
  while (end != std::string::npos) {
    end = normal->find('/', end + 1);
    const std::string prefix = normal->substr(0, end);
    if (const Entry* found = find_entry(entries, prefix)) {
      if (!found->d) return std::unexpected(VaultError::exists("同名文件已存在：" + prefix));
      // A prefix that is already a folder is kept as it is, which makes the call idempotent.
      continue;
    }
    // The limit is checked before each folder is added, not once for the whole path.
    if (entries.size() >= MAX_ENTRIES) return std::unexpected(VaultError::too_many_entries());
    entries.push_back(Entry{.p = prefix, .d = true, .s = 0, .mt = now_unix_ms(), .c = {}});
    added = true;
  }
  // When every folder already exists, nothing is written and the call succeeds.
  if (added) return save_index(vault);
  return {};
}

VaultResult<std::string> create_folder_at(Vault& vault, std::string_view dir, std::string_view name) {
  // The text is joined unnormalised and returned as joined; ensure_folder_path normalises its own
  // copy.
  std::string formed = dir.empty() ? std::string(name) : std::string(dir) + '/' + std::string(name);
  if (auto ok = ensure_folder_path(vault, formed); !ok) return std::unexpected(std::move(ok.error()));
  return formed;
}

VaultResult<std::string> rename_entry_tree(Vault& vault, std::string_view path,
                                           std::string_view new_name) {
  // The new path is the parent of `path` joined with new_name. A slash only at position 0 counts
  // as top level, so "/x" renamed to "y" gives "y". A new_name with slashes moves the entry
  // deeper: "docs/a.txt" with "sub/b.txt" gives "docs/sub/b.txt", which needs "docs/sub" to be a
  // folder.
  const std::size_t slash = path.rfind('/');
  std::string formed = (slash == std::string_view::npos || slash == 0)
                           ? std::string(new_name)
                           : std::string(path.substr(0, slash)) + '/' + std::string(new_name);
  auto old_path = normalize_path(path);
  if (!old_path) return std::unexpected(std::move(old_path.error()));
  auto new_path = normalize_path(formed);
  if (!new_path) return std::unexpected(std::move(new_path.error()));
  if (old_path->empty() || new_path->empty()) {
    return std::unexpected(VaultError::invalid_path("路径不能为空"));
  }
  auto& entries = vault.manifest.e;
  const Entry* target = find_entry(entries, *old_path);
  if (!target) return std::unexpected(VaultError::not_found(*old_path));
  if (path_exists_ci(entries, *new_path)) {
    return std::unexpected(VaultError::exists("目标已存在：" + *new_path));
  }
  if (!parent_is_folder(entries, *new_path)) {
    return std::unexpected(
        VaultError::not_found("上级目录不存在：" + std::string(parent_path(*new_path))));
  }
  // Copied now because target points into entries, which the loop below rewrites.
  const bool is_folder = target->d;
  // Moving folder "a" to "a/b" would make it its own descendant.
  if (is_folder && is_under(*new_path, *old_path)) {
    return std::unexpected(VaultError::invalid_path("不能移动到自身或其子目录"));
  }

  struct Renamed {
    std::size_t position;
    std::string old_path;
  };
  std::vector<Renamed> previous;
  // Each renamed entry gets a new modification time, and its index and old path are kept for
  // rollback. Renaming folder "a" to "z" turns "a/x/y" into "z" + "/x/y".
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Entry& entry = entries[k];
    std::string renamed;
    if (entry.p == *old_path) {
      renamed = *new_path;
    } else if (is_folder && is_under(entry.p, *old_path)) {
      renamed = *new_path + entry.p.substr(old_path->size());
    } else {
      continue;
    }
    previous.push_back(Renamed{k, std::exchange(entry.p, std::move(renamed))});
    entry.mt = now_unix_ms();
  }
  if (auto saved = save_index(vault); !saved) {
    // save_index may have reloaded the list from disk (entry limit); then nothing is renamed.
    for (Renamed& change : previous) {
      // Entries past the current size, or no longer carrying the new path, were already restored
      // by a reload and are left alone.
      if (change.position >= entries.size()) continue;
      std::string& current = entries[change.position].p;
      if (current == *new_path || is_under(current, *new_path)) current = std::move(change.old_path);
    }
    return std::unexpected(std::move(saved.error()));
  }
  return formed;
}

VaultResult<std::uint64_t> delete_entry_tree(Vault& vault, std::string_view path) {
  auto normal = normalize_path(path);
  if (!normal) return std::unexpected(std::move(normal.error()));
  if (normal->empty()) return std::unexpected(VaultError::invalid_path("不能删除根目录"));
  auto& entries = vault.manifest.e;
  const Entry* first = find_entry(entries, *normal);
  if (!first) return std::unexpected(VaultError::not_found(*normal));
  const bool is_folder = first->d;
  // The same predicate picks the entries to count and the entries erased, so both sets match.
  auto selected = [&](const Entry& entry) {
    return entry.p == *normal || (is_folder && is_under(entry.p, *normal));
  };

  // Chunk references are gathered before erase_if destroys the entries that hold them.
  std::vector<ChunkRef> freed;
  std::uint64_t removed = 0;
  for (const Entry& entry : entries) {
    if (!selected(entry)) continue;
    ++removed;
    freed.insert(freed.end(), entry.c.begin(), entry.c.end());
  }
  // Kept so the list can still be put back when reloading from disk also fails.
  std::vector<Entry> before = entries;
  std::erase_if(entries, selected);

  if (auto saved = save_index(vault); !saved) {
    // The removed entries must not stay gone only in memory: a later save would drop them
    // while their slots were never wiped. Go back to what is on disk.
    if (!reload_index(vault)) {
      entries = std::move(before);
    }
    return std::unexpected(std::move(saved.error()));
  }
  // Wiping only after a successful save means no saved index ever points at overwritten slots.
  // Wiping before release keeps a slot from being handed out before it is overwritten.
  wipe_slots(*vault.file, vault.data_offset, vault.data_len, freed);
  release_slots(vault, std::span<const ChunkRef>(freed));
  return removed;
}

// Touches neither the entries below a folder nor the saved index.
void remove_entry(std::vector<Entry>& entries, std::string_view path) {
  std::erase_if(entries, [&](const Entry& entry) { return entry.p == path; });
}

// For "a/b/c" this looks up "a/b". A path with no slash sits at the root, which always exists.
bool parent_is_folder(std::span<const Entry> entries, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return true;
  const Entry* parent = find_entry(entries, path.substr(0, slash));
  return parent != nullptr && parent->d;
}

// These forward unchanged to the tree operations above.
VaultResult<void> create_folder_task(Vault& vault, std::string_view path) {
  return ensure_folder_path(vault, path);
}

VaultResult<std::string> rename_entry_task(Vault& vault, std::string_view path,
                                           std::string_view new_name) {
  return rename_entry_tree(vault, path, new_name);
}

VaultResult<std::uint64_t> delete_entry_task(Vault& vault, std::string_view path) {
  return delete_entry_tree(vault, path);
}

}  // namespace vyre
