#include "app/recent_vaults.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "app/ascii_text.hpp"
#include "app/settings_file.hpp"

namespace vyre {
namespace {

void drop_rows_of(std::vector<RecentVault>& rows, std::string_view path) {
    std::erase_if(rows, [&](const RecentVault& row) { return same_vault_path(row.path, path); });
}

// The first row of the same vault's name, or the file name without its extension.
std::string shown_name(const Settings& settings, std::string_view path) {
    const auto old = std::ranges::find_if(settings.recent, [&](const RecentVault& row) {
        return same_vault_path(row.path, path);
    });
    return old != settings.recent.end() ? old->name : file_stem_of(path);
}

// Loads the file, puts the row first (dropping the same vault's old rows), trims and stores.
// `name` nothing: the name the list shows already. Returns the row's name (empty when there was no
// memory even for that).
std::string put_first(const AppContext& app, std::string_view path, std::optional<std::string_view> name,
                      std::uint64_t size) noexcept try {
    std::lock_guard hold(*app.settings_file_mutex);
    Settings settings = load_settings_unlocked(app);
    std::string row_name = name ? std::string(*name) : shown_name(settings, path);
    drop_rows_of(settings.recent, path);
    settings.recent.insert(settings.recent.begin(), RecentVault{.path = std::string(path),
                                                                .name = row_name,
                                                                .last_opened = unix_seconds(app.clock.wall_now()),
                                                                .size = size});
    if (settings.recent.size() > MAX_RECENT_VAULTS) settings.recent.resize(MAX_RECENT_VAULTS);
    (void)store_settings_unlocked(app, settings);
    return row_name;
} catch (...) {
    // No memory (or no lock): the row is lost like a failed store, the file stays as it was.
    return {};
}

}  // namespace

bool same_vault_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

void remember_recent_vault(const AppContext& app, std::string_view path, std::string_view name,
                           std::uint64_t size) noexcept {
    put_first(app, path, name, size);
}

std::string remember_recent_vault_keeping_name(const AppContext& app, std::string_view path,
                                               std::uint64_t size) noexcept {
    return put_first(app, path, std::nullopt, size);
}

std::string recent_vault_name(const AppContext& app, std::string_view path) noexcept try {
    std::lock_guard hold(*app.settings_file_mutex);
    return shown_name(load_settings_unlocked(app), path);
} catch (...) {
    return {};
}

std::string file_stem_of(std::string_view path) {
#ifdef _WIN32
    constexpr std::string_view SEPARATORS = "/\\";
#else
    constexpr std::string_view SEPARATORS = "/";
#endif
    const std::size_t cut = path.find_last_of(SEPARATORS);
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // A leading dot starts a hidden file's name, not an extension.
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

void forget_recent_vault(const AppContext& app, std::string_view path) noexcept try {
    std::lock_guard hold(*app.settings_file_mutex);
    Settings settings = load_settings_unlocked(app);
    drop_rows_of(settings.recent, path);
    (void)store_settings_unlocked(app, settings);
} catch (...) {
    // Ignored like a failed store.
}

}  // namespace vyre
