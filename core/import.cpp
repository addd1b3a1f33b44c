#include "core/import.hpp"

#include <algorithm>
#include <system_error>

#include "core/chunk_store.hpp"
#include "core/entry_changes.hpp"
#include "core/import_pipeline.hpp"
#include "core/index_copies.hpp"
#include "core/platform/file.hpp"
#include "core/platform/host_source.hpp"
#include "core/platform/host_text.hpp"
#include "core/vault.hpp"
#include "core/vault_path.hpp"
#include "core/wall_clock.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;

// The lower-cased paths of the vault's entries, kept in step with the entry list so that the
// free-name search of each file costs a few hash lookups, not a pass over every entry.
class TakenNames {
 public:
  explicit TakenNames(const std::vector<Entry>& entries) : folded_(entries), known_(entries.size()) {}

  bool contains(std::string_view path) const { return folded_.contains(path); }

  // Entries are only ever appended on success; anything else (a reload after a failed save)
  // rebuilds the set.
  void catch_up(const std::vector<Entry>& entries, bool appended_only) {
    if (!appended_only || entries.size() < known_) {
      folded_ = CaseFoldedPaths(entries);
    } else {
      for (std::size_t k = known_; k < entries.size(); ++k) folded_.add(entries[k].p);
    }
    known_ = entries.size();
  }

 private:
  CaseFoldedPaths folded_;
  std::size_t known_;
};

// Host names may hold '\' on this platform; the path rules would read it as a separator and
// file the name somewhere else, so such a name is refused like any other illegal character.
VaultResult<void> check_host_name(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) {
    return std::unexpected(VaultError::invalid_path("名称含非法字符：" + std::string(name)));
  }
  return {};
}

std::uint64_t metadata_size(const fs::path& path) {
  const auto metadata = source_metadata(path);
  return metadata ? metadata->size : 0;
}

// Gives back those of `slots` that no entry names. A save refused for the entry limit reloads
// the saved index and rebuilds the slot map from it, and that index may name some of them (an
// earlier save that failed only at its last flush).
void release_unnamed_slots(Vault& vault, std::vector<std::uint32_t> slots) {
  std::ranges::sort(slots);
  std::vector<bool> named(slots.size(), false);
  for (const Entry& entry : vault.manifest.e) {
    for (const ChunkRef& ref : entry.c) {
      const auto at = std::ranges::lower_bound(slots, ref.i);
      if (at != slots.end() && *at == ref.i) named[static_cast<std::size_t>(at - slots.begin())] = true;
    }
  }
  std::vector<std::uint32_t> unnamed;
  for (std::size_t k = 0; k < slots.size(); ++k)
    if (!named[k]) unnamed.push_back(slots[k]);
  release_slots(vault, std::span<const std::uint32_t>(unnamed));
}

VaultResult<std::string> import_one(Vault& vault, const fs::path& source, std::string_view dest,
                                    FileSystem& files, TakenNames& taken) {
  auto folder = normalize_path(dest);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto& entries = vault.manifest.e;
  if (!folder->empty()) {
    auto found = std::ranges::find(entries, *folder, &Entry::p);
    if (found == entries.end() || !found->d) return std::unexpected(VaultError::not_found(*folder));
  }
  auto name = host_file_name(source);
  if (!name) return std::unexpected(VaultError::invalid_path("来源文件名无效"));
  if (auto ok = check_host_name(*name); !ok) return std::unexpected(std::move(ok.error()));

  const std::string base = folder->empty() ? std::string() : *folder + '/';
  std::string target = base + *name;
  for (int n = 2; taken.contains(target); ++n) {
    if (n > MAX_RENAME_NUMBER) return std::unexpected(VaultError::exists("同名文件过多"));
    target = base + numbered_name(*name, n);
  }
  auto stored = normalize_path(target);
  if (!stored) return std::unexpected(std::move(stored.error()));

  // Only a regular file is read: a pipe, socket or device could block the import for ever
  // while the vault is held. Asked of the name (links followed) before opening it for reading.
  if (const auto kind = source_metadata(source); kind && kind->kind != SourceKind::File) {
    return std::unexpected(VaultError::unsupported("来源不是普通文件：" + host_text(source)));
  }
  auto opened = files.open(source, OpenMode::ReadOnly);
  if (!opened) return std::unexpected(VaultError::from_io(opened.error()));
  const File& file = **opened;
  auto size = file.length();
  if (!size) return std::unexpected(VaultError::from_io(size.error()));
  const std::uint64_t pieces = (*size + CHUNK_SIZE - 1) / CHUNK_SIZE;
  if (pieces > slot_count(vault.data_len)) return std::unexpected(VaultError::no_space());
  const std::uint32_t cursor_before = vault.slot_cursor;
  auto planned = allocate_slots(vault, static_cast<std::uint32_t>(pieces));
  if (!planned) return std::unexpected(std::move(planned.error()));

  std::vector<ChunkRef> chunks;
  chunks.reserve(planned->size());
  std::uint64_t bytes_read = 0;
  if (auto sealed = encrypt_file_chunks(vault, file, *planned, chunks, bytes_read); !sealed) {
    wipe_slots(*vault.file, vault.data_offset, vault.data_len, chunks);
    release_slots(vault, std::span<const std::uint32_t>(*planned));
    // The next import takes the slots given back, as it would after reopening: past them the
    // file may have no disk space behind it (a disk that filled up is the usual cause).
    vault.slot_cursor = cursor_before;
    return std::unexpected(std::move(sealed.error()));
  }
  // A source that shrank while it was read filled fewer slots than planned; the rest go back.
  release_slots(vault, std::span<const std::uint32_t>(*planned).subspan(chunks.size()));

  std::vector<std::uint32_t> written;
  written.reserve(chunks.size());
  for (const ChunkRef& ref : chunks) written.push_back(ref.i);
  entries.push_back(Entry{.p = *stored, .d = false, .s = bytes_read, .mt = now_unix_ms(),
                          .c = std::move(chunks)});
  if (auto saved = save_index(vault); !saved) {
    remove_entry(vault.manifest.e, *stored);
    // The slots go back with the entry, so the space is free again without a reopen. Neither
    // wiped nor taken first: a save that failed at its last flush may have left an index copy
    // naming them, the newest until the next save replaces it, so they keep their chunks and
    // the cursor stays past them.
    release_unnamed_slots(vault, std::move(written));
    taken.catch_up(vault.manifest.e, false);
    return std::unexpected(std::move(saved.error()));
  }
  taken.catch_up(vault.manifest.e, true);
  return *stored;
}

VaultResult<void> import_folder(Vault& vault, const fs::path& root, std::string_view dest,
                                FileSystem& files, TakenNames& taken, ImportResult& result) {
  std::vector<SourceFile> listed;
  collect_source_files(root, {}, listed, 0);
  for (const SourceFile& source : listed) {
    const std::size_t slash = source.relative_path.rfind('/');
    const std::string_view parent =
        slash == std::string::npos ? std::string_view() : std::string_view(source.relative_path).substr(0, slash);
    std::string target(dest);
    if (!parent.empty()) {
      if (auto ok = check_host_name(parent); !ok) return std::unexpected(std::move(ok.error()));
      target = dest.empty() ? std::string(parent) : std::string(dest) + '/' + std::string(parent);
      // A folder that cannot be made shows up as the NotFound of the import that follows.
      auto made = ensure_folder_path(vault, target);
      taken.catch_up(vault.manifest.e, made.has_value());
    }
    const std::uint64_t size = metadata_size(source.host_path);
    auto added = import_one(vault, source.host_path, target, files, taken);
    if (!added) return std::unexpected(std::move(added.error()));
    result.added.push_back(std::move(*added));
    result.files += 1;
    result.bytes += size;
  }
  return {};
}

}  // namespace

std::string numbered_name(std::string_view name, int n) {
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

// The Windows form lists with the system's own calls (core/platform/source_walk_win32.cpp).
#ifndef _WIN32
void collect_source_files(const fs::path& root, const std::string& relative,
                          std::vector<SourceFile>& out, std::size_t depth) {
  if (depth > WALK_MAX_DEPTH || out.size() > WALK_FILE_LIMIT) return;
  std::error_code ec;
  fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  // An entry the listing cannot deliver ends this folder's listing; the walk goes on elsewhere.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    auto name = host_file_name(entry.path());
    if (!name) continue;
    std::string child = relative.empty() ? *name : relative + '/' + *name;
    std::error_code type_ec;
    // The entry itself, not what a link points to: links and junctions are never followed.
    const fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    if (status.type() == fs::file_type::directory) {
      collect_source_files(entry.path(), child, out, depth + 1);
    } else if (status.type() == fs::file_type::regular) {
      // Pipes, sockets and devices are left out: reading one could block the import forever.
      out.push_back(SourceFile{entry.path(), std::move(child)});
    }
  }
}
#endif

VaultResult<std::string> import_file(Vault& vault, const fs::path& source, std::string_view dest,
                                     FileSystem* file_system) {
  TakenNames taken(vault.manifest.e);
  return import_one(vault, source, dest, file_system ? *file_system : native_file_system(), taken);
}

VaultResult<ImportResult> import_sources(Vault& vault, const std::vector<std::string>& paths,
                                         std::string_view dest, FileSystem* file_system) {
  FileSystem& files = file_system ? *file_system : native_file_system();
  TakenNames taken(vault.manifest.e);
  // Every text is converted before anything is imported, so a refused one leaves the vault as
  // it was rather than half of a selection imported.
  std::vector<fs::path> sources;
  sources.reserve(paths.size());
  for (const std::string& text : paths) {
    auto source = host_path_from_text(text);
    if (!source) return std::unexpected(std::move(source.error()));
    sources.push_back(long_path_form(*source));
  }
  ImportResult result;
  for (const fs::path& source : sources) {
    const auto metadata = source_metadata(source);
    if (!metadata) continue;
    if (metadata->kind == SourceKind::Folder) {
      if (auto ok = import_folder(vault, source, dest, files, taken, result); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      continue;
    }
    auto added = import_one(vault, source, dest, files, taken);
    if (!added) return std::unexpected(std::move(added.error()));
    result.added.push_back(std::move(*added));
    result.files += 1;
    result.bytes += metadata->size;
  }
  return result;
}

}  // namespace vyre
