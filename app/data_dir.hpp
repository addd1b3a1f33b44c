// Data folder rule: "data" beside the executable in portable mode, else the per-user folder.
// Thread-safety: stateless; safe from any thread (creating the same folder twice is harmless).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vyre {

inline constexpr std::string_view APP_IDENTIFIER = "com.tolvek.vyrestone";
inline constexpr std::string_view PORTABLE_MARKER = "portable.flag";

// Where the two candidate folders come from; tests replace both lookups.
struct DataDirRule {
    // Full path of the running executable, or nothing when the system cannot tell.
    std::function<std::optional<std::filesystem::path>()> executable_path;
    // The per-user application-data folder already joined with APP_IDENTIFIER, or nothing.
    std::function<std::optional<std::filesystem::path>()> user_data_folder;
};

// The platform's lookups: /proc/self/exe and $XDG_DATA_HOME (default ~/.local/share) on Linux,
// GetModuleFileNameW and %APPDATA% on Windows.
DataDirRule system_data_dir_rule();

// Evaluated anew on every call (the marker may appear or vanish at run time); creates the folder
// and any missing parent open to the owner alone (0700), ignoring failure, and falls back to "."
// when no folder can be determined. Never fails.
std::filesystem::path data_dir(const DataDirRule& rule);

}  // namespace vyre
