// In-vault path rules: the one normalisation every path from outside goes through, the
// case-insensitive path test, parent-of-a-path, and the check that a loaded index holds only
// normalised paths. Pure functions over their arguments; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/manifest.hpp"
#include "core/vault_error.hpp"

namespace vyre {

// Longest part of a path, in UTF-8 bytes.
inline constexpr std::size_t MAX_NAME_BYTES = 180;

// Compared with a part's stem (text before the first '.') after ASCII upper-casing.
inline constexpr std::array<std::string_view, 22> reserved_device_names = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Checks a raw path and returns its single stored form ("" is the root), or InvalidPath.
std::expected<std::string, VaultError> normalize_path(std::string_view raw);

// Full Unicode lower-case mapping (one-to-many mappings and final sigma included), root locale.
std::string lowercase_full(std::string_view text);

// True when some entry's path equals `path` once both are lower-cased by lowercase_full.
bool path_exists_ci(std::span<const Entry> entries, std::string_view path);

// Text before the last '/'; the root ("") when there is none or it is the first character.
std::string_view parent_path(std::string_view path);

// Refuses (Format) an index holding an entry whose path is empty or not in normalised form,
// so no stored name can ever reach outside the folder an export writes into.
std::expected<void, VaultError> validate_manifest_paths(const Manifest& manifest);

// The lower-cased paths of an entry list, for repeated case-insensitive lookups (the free-name
// search of an import) without lower-casing the whole list again for every probe.
class CaseFoldedPaths {
 public:
  explicit CaseFoldedPaths(std::span<const Entry> entries);
  bool contains(std::string_view path) const;
  void add(std::string_view path);

 private:
  std::unordered_set<std::string> folded_;
};

}  // namespace vyre
