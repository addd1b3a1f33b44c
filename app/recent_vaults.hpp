// Recent-vault list: the newest-first `recent` rows of "settings.json", at most 24 after an add.
// Thread-safety: callable from any thread; each load-modify-store is serialised within the process
// through the AppContext's settings-file lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyre {

struct AppContext;

inline constexpr std::size_t MAX_RECENT_VAULTS = 24;

// Row identity: equal byte length and equal bytes after mapping ASCII A-Z to a-z; nothing else.
bool same_vault_path(std::string_view a, std::string_view b);

// Drops every row of the same vault, puts a fresh row first, keeps 24 rows and stores the file.
// A failed store is ignored; `current_settings` is not touched. Never throws (the vault bodies
// run it on their way to installing the vault; no memory loses the row, nothing else).
void remember_recent_vault(const AppContext& app, std::string_view path, std::string_view name,
                           std::uint64_t size) noexcept;

// The same for an unlocked hidden volume, whose own name must never reach this plain-text list:
// the row keeps the name it already has, and a file not listed yet is named after its file name
// without the extension. Returns the row's name, which the plain audit log uses too. Never throws.
std::string remember_recent_vault_keeping_name(const AppContext& app, std::string_view path,
                                               std::uint64_t size) noexcept;

// The name the list shows for this file: its row's name, or, with no row (or no readable list),
// the file name without the extension. What the audit log names a hidden volume by. Never throws
// (empty only when there is no memory for it).
std::string recent_vault_name(const AppContext& app, std::string_view path) noexcept;

// The last component of `path` without its extension ("a/b.vyre" gives "b").
std::string file_stem_of(std::string_view path);

// Drops every row of the same vault and stores the file (even when nothing matched); failures are
// ignored. The "forget_vault" command's work, under the same serialisation as the add.
void forget_recent_vault(const AppContext& app, std::string_view path) noexcept;

}  // namespace vyre
