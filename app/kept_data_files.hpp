// The data folder's own files ("settings.json", "audit.jsonl") as files that no export of the
// application replaces: as this process last held them open, whatever names they have now; by
// their identity at their names now, links followed; and by their names in the data folder, so
// that one not made yet is not made by an export either.
// Thread-safety: safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/known_data_files.hpp"
#include "core/platform/host_output.hpp"

namespace vyre {

inline constexpr std::string_view AUDIT_DEST_IS_SETTINGS = "导出目标是应用自身的设置文件";
inline constexpr std::string_view AUDIT_DEST_IS_AUDIT_LOG = "导出目标是应用自身的审计日志";

// The data folder `data`'s own files and names, each with its refusal text; `known` (may be null)
// adds the files as last held open.
std::vector<KeptFile> kept_data_files(const std::filesystem::path& data, const KnownDataFiles* known);

}  // namespace vyre
