// Listing one folder of a volume (DirItem rows in the order the user sees them) and folder
// statistics. Pure functions over an entry list; the caller keeps the list from changing.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/manifest.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct Vault;

// One row of a folder listing.
struct DirItem {
  std::string name;         // last path part
  std::string path;         // full normalised path
  bool dir = false;
  std::uint64_t size = 0;   // 0 for folders
  std::int64_t mtime = 0;   // Unix milliseconds

  friend bool operator==(const DirItem&, const DirItem&) = default;
};

// The direct children of `folder` (as received; "" is the root): folders first, then by
// lower-cased name bytewise, equal keys in entry order. NotFound / InvalidPath on a bad folder.
std::expected<std::vector<DirItem>, VaultError> list_directory(std::span<const Entry> entries,
                                                               std::string_view folder);
std::expected<std::vector<DirItem>, VaultError> list_directory(const Vault& vault,
                                                               std::string_view folder);

// (total bytes of the files, number of entries) below `folder` at any depth. The folder text is
// only trimmed of '/' at both ends, not normalised. Never fails: unknown folders give (0, 0).
std::pair<std::uint64_t, std::uint64_t> folder_stats(std::span<const Entry> entries,
                                                     std::string_view folder);

}  // namespace vyre
