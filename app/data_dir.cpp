#include "app/data_dir.hpp"

#include <system_error>

#include "app/platform/app_files.hpp"

namespace vyre {

DataDirRule system_data_dir_rule() {
    return DataDirRule{
        .executable_path = [] { return current_executable_path(); },
        .user_data_folder = []() -> std::optional<std::filesystem::path> {
            auto base = user_app_data_base();
            if (!base) return std::nullopt;
            return *base / std::string(APP_IDENTIFIER);
        },
    };
}

std::filesystem::path data_dir(const DataDirRule& rule) {
    std::filesystem::path result = ".";
    bool chosen = false;
    if (rule.executable_path) {
        if (auto exe = rule.executable_path(); exe && exe->has_parent_path()) {
            const auto folder = exe->parent_path();
            std::error_code error;
            // status() follows links: a dangling link is not a marker.
            if (std::filesystem::exists(std::filesystem::status(folder / std::string(PORTABLE_MARKER), error))) {
                result = folder / "data";
                chosen = true;
            }
        }
    }
    if (!chosen && rule.user_data_folder) {
        if (auto folder = rule.user_data_folder()) result = std::move(*folder);
    }
    // The folder holds the audit log, which names vaults and deleted paths: the owner's alone.
    (void)create_private_folders(result);
    return result;
}

}  // namespace vyre
