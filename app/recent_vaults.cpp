#include "app/recent_vaults.hpp"

#include <algorithm>
#include <mutex>

#include "app/app_context.hpp"
#include "app/settings_file.hpp"

namespace vyre {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void drop_rows_of(std::vector<RecentVault>& rows, std::string_view path) {
    std::erase_if(rows, [&](const RecentVault& row) { return same_vault_path(row.path, path); });
}

}  // namespace

bool same_vault_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

void remember_recent_vault(const AppContext& app, std::string_view path, std::string_view name, std::uint64_t size) {
    std::lock_guard hold(*app.settings_file_mutex);
    Settings settings = load_settings_unlocked(app);
    drop_rows_of(settings.recent, path);
    settings.recent.insert(settings.recent.begin(), RecentVault{.path = std::string(path),
                                                                .name = std::string(name),
                                                                .last_opened = unix_seconds(app.clock.wall_now()),
                                                                .size = size});
    if (settings.recent.size() > MAX_RECENT_VAULTS) settings.recent.resize(MAX_RECENT_VAULTS);
    (void)store_settings_unlocked(app, settings);
}

void forget_recent_vault(const AppContext& app, std::string_view path) {
    std::lock_guard hold(*app.settings_file_mutex);
    Settings settings = load_settings_unlocked(app);
    drop_rows_of(settings.recent, path);
    (void)store_settings_unlocked(app, settings);
}

}  // namespace vyre
