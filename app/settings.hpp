// Settings: the user's configuration in "settings.json", its exact JSON forms and strict reader.
// Thread-safety: the record is a plain value; load/store may run on any thread (stores are atomic
// replacements, and file read-modify-write cycles are serialised through the AppContext).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyre {

struct AppContext;

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";
// A settings file larger than this reads as unreadable (the defaults): far beyond any real one,
// while a file that is no settings file at all is never read whole into memory.
inline constexpr std::uint64_t MAX_SETTINGS_FILE_BYTES = std::uint64_t{16} << 20;
// Store refusals of settings that loading would not take back; "settings.json" stays as it was.
inline constexpr std::string_view SETTINGS_TOO_LARGE = "设置写入失败：设置文件将超过 16 MiB 的上限";
inline constexpr std::string_view SETTINGS_UNREADABLE = "设置写入失败：写出的设置无法读回：";

// One row of the recent-vault list; JSON keys "path", "name", "lastOpened", "size".
struct RecentVault {
    std::string path;
    std::string name;
    std::int64_t last_opened = 0;  // Unix seconds
    std::uint64_t size = 0;        // bytes
    bool operator==(const RecentVault&) const = default;
};

// JSON keys in this order: "theme", "autoLockMinutes", "confirmDelete", "recent", "firstRun",
// "auditReportUrl".
struct Settings {
    std::string theme = "system";
    std::uint32_t auto_lock_minutes = 10;  // 0 = no idle lock
    bool confirm_delete = true;
    std::vector<RecentVault> recent;  // newest first
    bool first_run = true;
    std::string audit_report_url;  // empty or blank = no upload
    bool operator==(const Settings&) const = default;
};

enum class JsonForm { Pretty, Compact };

// The file uses Pretty (two-blank indent, no trailing newline); the page gets Compact.
std::string write_settings_json(const Settings& settings, JsonForm form);

// Strict reader over JSON text: duplicate keys, trailing text, wrong types and out-of-range
// integers are errors; unknown keys are skipped; absent keys take defaults. The error text is a
// reason such as "invalid type: string \"5\", expected u32".
std::expected<Settings, std::string> read_settings_json(std::string_view text);
// Text overloads, so that a std::string is never taken for a JSON value.
inline std::expected<Settings, std::string> read_settings_json(const std::string& text) {
    return read_settings_json(std::string_view(text));
}
inline std::expected<Settings, std::string> read_settings_json(const char* text) {
    return read_settings_json(std::string_view(text));
}
// Same rules over a value the caller has already parsed (the argument of "save_settings").
std::expected<Settings, std::string> read_settings_json(const nlohmann::json& value);
std::expected<Settings, std::string> read_settings_json(const nlohmann::ordered_json& value);

// Reads "settings.json" in the data folder; any failure gives the defaults, as does anything but
// a regular file (a pipe is never waited on) or a file beyond MAX_SETTINGS_FILE_BYTES. Never
// fails and never throws: callers run it while holding the open-vault lock.
Settings load_settings(const AppContext& app) noexcept;

// Removes the temporary files that stores cut short (a kill, a power cut) left beside
// "settings.json"; run once at start. Failures are ignored.
void remove_settings_leftovers(const AppContext& app) noexcept;

// Writes to a unique temporary file beside "settings.json", flushes it, renames it over the file
// and flushes the folder. Errors: "设置写入失败：{io error}" or "设置保存失败：{io error}"; and,
// before anything is written, SETTINGS_TOO_LARGE or SETTINGS_UNREADABLE for settings whose file
// loading would refuse.
std::expected<void, std::string> store_settings(const AppContext& app, const Settings& settings);

}  // namespace vyre
