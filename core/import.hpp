// Import of host files and folders into a folder of the open volume. Every file is sealed into
// newly allocated slots and committed to the index on its own, so a failure part way keeps
// every file imported before it. Needs exclusive use of the Vault for the whole call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/vault_error.hpp"

namespace vyre {

struct Vault;
class FileSystem;

inline constexpr std::size_t WALK_MAX_DEPTH = 24;
inline constexpr std::size_t WALK_FILE_LIMIT = 5000;
inline constexpr int MAX_RENAME_NUMBER = 998;

struct ImportResult {
  std::vector<std::string> added;  // normalised vault paths, in import order
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;         // host metadata sizes just before each import

  friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

struct SourceFile {
  std::filesystem::path host_path;
  std::string relative_path;  // "/"-joined below the walked folder, its own name left out
};

// Imports each host path (text) in order into vault folder `dest` (as received; "" is the root).
// Unreadable paths are skipped; the first failing file ends the call with its error. A text
// holding a NUL is refused (InvalidPath) before anything is imported.
VaultResult<ImportResult> import_sources(Vault& vault, const std::vector<std::string>& paths,
                                         std::string_view dest, FileSystem* file_system = nullptr);

// Appends the files below `root`: folders down to WALK_MAX_DEPTH levels, no folder entered once
// more than WALK_FILE_LIMIT files are listed; links, junctions and special files are skipped.
void collect_source_files(const std::filesystem::path& root, const std::string& relative,
                          std::vector<SourceFile>& out, std::size_t depth);

// Imports one host file into vault folder `dest` under a free name; returns its vault path.
VaultResult<std::string> import_file(Vault& vault, const std::filesystem::path& source,
                                     std::string_view dest, FileSystem* file_system = nullptr);

// "{stem} ({n}){ext}", the name split at its last '.'.
std::string numbered_name(std::string_view name, int n);

}  // namespace vyre
