// The audit copy that "export_audit" writes to a file the user chose. The copy replaces that file
// whole, but never a file that must stay: the open vault's file and the data folder's own
// "settings.json" and "audit.jsonl", under any name they have. The destination folder is held
// open once checked, and the copy is made, checked again and named inside that folder, so no
// later change of the path can move the write elsewhere.
// Thread-safety: safe from any thread; takes the open-vault lock only to read the vault's identity.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/kept_data_files.hpp"
#include "core/platform/host_output.hpp"

namespace vyre {

struct AppContext;

inline constexpr std::string_view AUDIT_DEST_NOT_A_FILE = "导出目标不是普通文件";

// Replaces what is at `target` with a new file holding `content`, open to its owner alone, after
// making every missing parent folder. A link at the target is itself replaced, never written
// through. Refused with its text before anything is made: a target that leads (links followed)
// to the open vault's file ("导出目标是当前打开的保险库文件"), to the data folder's settings or
// audit log, or to a node that is no regular file (a pipe, a device). A failure to make, write or
// name the file is its I/O error text; the old file then stays as it was.
std::expected<void, std::string> write_audit_copy(const AppContext& app, const std::filesystem::path& target,
                                                  std::string_view content,
                                                  HostOutput& output = private_host_output());

}  // namespace vyre
