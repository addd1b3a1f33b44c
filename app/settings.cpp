/*
 * Turns the Settings record into its JSON text and back, and loads and stores "settings.json" in
 * the data folder. Writing builds the text by hand in a fixed key order. Reading first parses
 * strictly through parse_json_strictly, with a rule that names the allowed keys, and then maps
 * each key to a field by its index. The key arrays and the switch cases must therefore stay in the
 * same order. Loading turns any failure into the defaults. Storing first proves that its own text
 * would load again, and only then replaces the file; only store_settings takes
 * settings_file_mutex, and the _unlocked functions expect the caller to hold it.
 */
#include "app/settings.hpp"

#include <array>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "app/app_context.hpp"
#include "app/json_text.hpp"
#include "app/platform/app_files.hpp"
#include "app/settings_file.hpp"

namespace vyre {
namespace {

// Each key's position is the case number in read_settings_field and the element position in the
// array form, so reordering keys means reordering those cases too.
constexpr std::array<std::string_view, 6> SETTINGS_KEYS = {"theme", "autoLockMinutes", "confirmDelete",
                                                           "recent", "firstRun", "auditReportUrl"};
// Positions match read_row_field's cases; "size" at position 3 is handled by its default case.
constexpr std::array<std::string_view, 4> ROW_KEYS = {"path", "name", "lastOpened", "size"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (auto k : keys)
        if (k == key) return true;
    return false;
}

using Error = std::string;

template <class Json>
Error invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

template <class Json>
std::expected<std::string, Error> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.template get<std::string>();
}

template <class Json>
std::expected<bool, Error> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.template get<bool>();
}

// Unsigned values are checked first, so the integer branch only sees negatives: autoLockMinutes -5
// gives "invalid value: integer `-5`, expected u32", and 4294967296 fails the max check the same
// way; floats and strings get the invalid-type text.
template <class Json>
std::expected<std::uint64_t, Error> read_unsigned(const Json& value, std::uint64_t max, std::string_view name) {
    if (value.is_number_unsigned()) {
        const auto v = value.template get<std::uint64_t>();
        if (v > max) return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
        return v;
    }
    if (value.is_number_integer()) {
        return std::unexpected("invalid value: integer `" + std::to_string(value.template get<std::int64_t>()) +
                               "`, expected " + std::string(name));
    }
    return std::unexpected(invalid_type(value, name));
}

// An unsigned value above the int64 maximum, such as 9223372036854775808, is refused instead of
// wrapping negative.
template <class Json>
std::expected<std::int64_t, Error> read_signed(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.template get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected i64");
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    return std::unexpected(invalid_type(value, "i64"));
}

// Reads the value of one row field into `row`.
template <class Json>
std::expected<void, Error> read_row_field(RecentVault& row, std::size_t index, const Json& value) {
    // Case 0 is path, 1 is name, 2 is lastOpened, and the default is size with the full u64 range.
    switch (index) {
        case 0: {
            auto v = read_string(value);
            if (!v) return std::unexpected(v.error());
            row.path = std::move(*v);
            return {};
        }
        case 1: {
            auto v = read_string(value);
            if (!v) return std::unexpected(v.error());
            row.name = std::move(*v);
            return {};
        }
        case 2: {
            auto v = read_signed(value);
            if (!v) return std::unexpected(v.error());
            row.last_opened = *v;
            return {};
        }
        default: {
            auto v = read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
            if (!v) return std::unexpected(v.error());
            row.size = *v;
            return {};
        }
    }
}

template <class Json>
std::expected<RecentVault, Error> read_row(const Json& value) {
    RecentVault row;
    // The array form needs exactly four elements in ROW_KEYS order; ["a", "b", 1] gives "invalid
    // length 3, expected struct RecentVault with 4 elements".
    if (value.is_array()) {
        if (value.size() < ROW_KEYS.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct RecentVault with 4 elements");
        }
        if (value.size() > ROW_KEYS.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < ROW_KEYS.size(); ++i) {
            if (auto r = read_row_field(row, i, value[i]); !r) return std::unexpected(r.error());
        }
        return row;
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct RecentVault"));
    // In the object form every row key is required and a missing one is named in the error; keys
    // not in ROW_KEYS are never looked up here.
    for (std::size_t i = 0; i < ROW_KEYS.size(); ++i) {
        const auto it = value.find(std::string(ROW_KEYS[i]));
        if (it == value.end()) return std::unexpected("missing field `" + std::string(ROW_KEYS[i]) + "`");
        if (auto r = read_row_field(row, i, *it); !r) return std::unexpected(r.error());
    }
    return row;
}

template <class Json>
std::expected<void, Error> read_settings_field(Settings& settings, std::size_t index, const Json& value) {
    switch (index) {
        case 0: {
            auto v = read_string(value);
            if (!v) return std::unexpected(v.error());
            settings.theme = std::move(*v);
            return {};
        }
        case 1: {
            // The cast cannot truncate, because read_unsigned already refused anything above the
            // u32 maximum.
            auto v = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
            if (!v) return std::unexpected(v.error());
            settings.auto_lock_minutes = static_cast<std::uint32_t>(*v);
            return {};
        }
        case 2: {
            auto v = read_bool(value);
            if (!v) return std::unexpected(v.error());
            settings.confirm_delete = *v;
            return {};
        }
        case 3: {
            // The first bad row fails the whole record, which load_settings_unlocked then turns
            // into all defaults, recent list included.
            if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
            std::vector<RecentVault> rows;
            rows.reserve(value.size());
            for (const auto& element : value) {
                auto row = read_row(element);
                if (!row) return std::unexpected(row.error());
                rows.push_back(std::move(*row));
            }
            settings.recent = std::move(rows);
            return {};
        }
        case 4: {
            auto v = read_bool(value);
            if (!v) return std::unexpected(v.error());
            settings.first_run = *v;
            return {};
        }
        default: {
            auto v = read_string(value);
            if (!v) return std::unexpected(v.error());
            settings.audit_report_url = std::move(*v);
            return {};
        }
    }
}

template <class Json>
std::expected<Settings, Error> read_settings_value(const Json& value) {
    Settings settings;
    // Unlike a row, the record's array form may be shorter: ["dark", 5] sets theme and
    // autoLockMinutes, and the remaining four fields keep their defaults.
    if (value.is_array()) {
        if (value.size() > SETTINGS_KEYS.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto r = read_settings_field(settings, i, value[i]); !r) return std::unexpected(r.error());
        }
        return settings;
    }
    // Absent keys are skipped, so they keep the defaults from Settings' member initialisers.
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Settings"));
    for (std::size_t i = 0; i < SETTINGS_KEYS.size(); ++i) {
        const auto it = value.find(std::string(SETTINGS_KEYS[i]));
        if (it == value.end()) continue;
        if (auto r = read_settings_field(settings, i, *it); !r) return std::unexpected(r.error());
    }
    return settings;
}

// In Pretty form a row sits one level inside "recent": its braces get four spaces and its fields
// six, matching the two-space indent of the record's own keys.
void write_row(std::string& out, const RecentVault& row, JsonForm form) {
    const bool pretty = form == JsonForm::Pretty;
    const std::string_view open = pretty ? "    {\n      " : "{";
    const std::string_view sep = pretty ? ",\n      " : ",";
    const std::string_view colon = pretty ? ": " : ":";
    out += open;
    append_json_string(out, "path");
    out += colon;
    append_json_string(out, row.path);
    out += sep;
    append_json_string(out, "name");
    out += colon;
    append_json_string(out, row.name);
    out += sep;
    append_json_string(out, "lastOpened");
    out += colon;
    out += std::to_string(row.last_opened);
    out += sep;
    append_json_string(out, "size");
    out += colon;
    out += std::to_string(row.size);
    out += pretty ? "\n    }" : "}";
}

}  // namespace

// The key order here equals SETTINGS_KEYS, so the array form of the reader and this writer agree;
// integers go out via std::to_string, never in exponent form.
std::string write_settings_json(const Settings& settings, JsonForm form) {
    const bool pretty = form == JsonForm::Pretty;
    const std::string_view sep = pretty ? ",\n  " : ",";
    const std::string_view colon = pretty ? ": " : ":";
    auto key = [&](std::string& out, std::string_view name) {
        append_json_string(out, name);
        out += colon;
    };
    std::string out = pretty ? "{\n  " : "{";
    key(out, "theme");
    append_json_string(out, settings.theme);
    out += sep;
    key(out, "autoLockMinutes");
    out += std::to_string(settings.auto_lock_minutes);
    out += sep;
    key(out, "confirmDelete");
    out += settings.confirm_delete ? "true" : "false";
    out += sep;
    key(out, "recent");
    out += '[';
    // The first row is preceded only by a newline and later rows by a comma and newline; an empty
    // list stays "[]" in both forms, since the newline before the closing bracket is added only
    // when rows exist.
    for (std::size_t i = 0; i < settings.recent.size(); ++i) {
        if (i > 0) out += pretty ? ",\n" : ",";
        else if (pretty) out += '\n';
        write_row(out, settings.recent[i], form);
    }
    if (pretty && !settings.recent.empty()) out += "\n  ";
    out += ']';
    out += sep;
    key(out, "firstRun");
    out += settings.first_run ? "true" : "false";
    out += sep;
    key(out, "auditReportUrl");
    append_json_string(out, settings.audit_report_url);
    out += pretty ? "\n}" : "}";
    return out;
}

std::expected<Settings, std::string> read_settings_json(std::string_view text) {
    // The rule gets the path of enclosing keys, with "[]" for an array element: top-level keys
    // must be settings keys, and row keys are allowed inside the recent list, whether it is
    // reached by the "recent" key or as an element of the record's array form.
    const auto rule = [](std::span<const std::string> path, std::string_view key) {
        if (path.empty()) return is_one_of(SETTINGS_KEYS, key);
        if (path.size() == 2 && (path[0] == "recent" || path[0] == "[]") && path[1] == "[]") {
            return is_one_of(ROW_KEYS, key);
        }
        return false;
    };
    auto value = parse_json_strictly(text, rule);
    if (!value) return std::unexpected(value.error());
    return read_settings_value(*value);
}

std::expected<Settings, std::string> read_settings_json(const nlohmann::json& value) {
    return read_settings_value(value);
}

std::expected<Settings, std::string> read_settings_json(const nlohmann::ordered_json& value) {
    return read_settings_value(value);
}

Settings load_settings_unlocked(const AppContext& app) noexcept {
    try {
        // The identity read_file_bytes reports is remembered before the content checks, so it is
        // recorded even when the text is then rejected.
        std::optional<HostFileId> opened;
        const auto text =
            read_file_bytes(data_dir(app) / std::string(SETTINGS_FILE_NAME), MAX_SETTINGS_FILE_BYTES, &opened);
        if (app.known_data_files) app.known_data_files->remember(KnownDataFile::Settings, opened);
        // Unreadable, oversized, non-UTF-8 or ill-formed content all give the defaults; nothing
        // tells the caller which happened.
        if (!text || !is_valid_utf8(*text)) return Settings{};
        auto settings = read_settings_json(std::string_view(*text));
        if (!settings) return Settings{};
        return std::move(*settings);
    } catch (...) {
        return Settings{};  // out of memory while reading counts as unreadable
    }
}

std::expected<void, std::string> store_settings_unlocked(const AppContext& app, const Settings& settings) {
    const auto target = data_dir(app) / std::string(SETTINGS_FILE_NAME);
    const std::string text = write_settings_json(settings, JsonForm::Pretty);
    // A file that loading refuses would cost every setting at the next start: the old one stays.
    if (text.size() > MAX_SETTINGS_FILE_BYTES)
        return std::unexpected(std::string(SETTINGS_TOO_LARGE));
    // The text is checked as UTF-8 so that a string field holding bad bytes is refused before
    // writing, since loading would reject the file.
    if (!is_valid_utf8(text)) return std::unexpected(std::string(SETTINGS_UNREADABLE) + "不是有效的 UTF-8");
    // The write-then-reread round trip proves the next load accepts this exact text; otherwise a
    // stored file could silently reset every setting on the next start.
    if (auto reread = read_settings_json(std::string_view(text)); !reread)
        return std::unexpected(std::string(SETTINGS_UNREADABLE) + reread.error());
    std::optional<HostFileId> written;
    auto stored = replace_file_durably(target, text, &written);
    if (stored) {
        if (app.known_data_files) app.known_data_files->remember(KnownDataFile::Settings, written);
        return {};
    }
    // The failing stage picks the prefix: a failed write of the temporary file gives "设置写入失败：",
    // and any later stage gives "设置保存失败：".
    const std::string_view prefix = stored.error().stage == ReplaceStage::Write ? "设置写入失败：" : "设置保存失败：";
    return std::unexpected(std::string(prefix) + stored.error().error.text());
}

// Takes no lock, so a caller running it next to a concurrent store relies on the store's atomic
// rename to see the whole old or the whole new file.
Settings load_settings(const AppContext& app) noexcept { return load_settings_unlocked(app); }

void remove_settings_leftovers(const AppContext& app) noexcept {
    try {
        // The temporary names of store_settings: the file name, ".tmp." and a unique ending.
        const auto prefix = std::filesystem::path(std::string(SETTINGS_FILE_NAME) + ".tmp.").native();
        std::error_code error;
        std::filesystem::directory_iterator entries(data_dir(app), error);
        // Each step reports into `error` instead of throwing, and the loop stops at the first
        // failed step, leaving any remaining leftovers for the next start.
        for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
            const auto& path = entries->path();
            if (!path.filename().native().starts_with(prefix)) continue;
            std::error_code ignored;
            // symlink_status does not follow links, so only regular files are removed and a link
            // that matches the prefix stays in place.
            if (std::filesystem::is_regular_file(entries->symlink_status(ignored))) std::filesystem::remove(path, ignored);
        }
    } catch (...) {
        // No memory: the leftovers stay until the next start.
    }
}

// This is the same mutex the recent-vault code holds around its load-modify-store, so the two
// never interleave within the process.
std::expected<void, std::string> store_settings(const AppContext& app, const Settings& settings) {
    std::lock_guard hold(*app.settings_file_mutex);
    return store_settings_unlocked(app, settings);
}

}  // namespace vyre
