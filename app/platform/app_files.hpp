// Small file and folder services of the application layer: durable whole-file replacement,
// single-write appends, whole-file reads, the executable's path and the per-user data folder.
// Thread-safety: stateless; every function may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/host_file_id.hpp"
#include "core/vault_error.hpp"

namespace vyre {

enum class ReplaceStage : std::uint8_t { Write, Replace };

struct ReplaceError {
    ReplaceStage stage;
    IoError error;
};

// Writes `bytes` to a fresh uniquely named file beside `target`, flushes it, renames it over
// `target` in one step and flushes the folder. On failure `target` is untouched and the
// temporary file is removed. On success `written`, when given, receives the identity of the file
// now at `target`, from the handle it was written through (nothing when the system cannot tell).
std::expected<void, ReplaceError> replace_file_durably(const std::filesystem::path& target,
                                                       std::string_view bytes,
                                                       std::optional<HostFileId>* written = nullptr);

// Opens `file` for appending (created when missing, readable by its owner alone) and writes
// `line` with one write call, so lines from concurrent writers never interleave. When the file
// does not end in a line feed (an earlier append cut short, say by a full disk), that write starts
// with one, so the cut line never swallows this one. Never waits on a pipe or device: anything but
// a regular file is refused. False on any failure. `appended`, when given, receives the identity
// of the regular file opened, from its handle, whether the write then succeeds or not.
bool append_line_in_one_write(const std::filesystem::path& file, std::string_view line,
                              std::optional<HostFileId>* appended = nullptr);

// Creates `folder` and every missing folder above it, each open to its owner alone (0700 on
// POSIX; the per-user profile's own access rules on Windows). Folders that exist keep their
// mode. False when `folder` is not a folder afterwards.
bool create_private_folders(const std::filesystem::path& folder);

// The whole content of a regular file of at most `max_bytes` bytes, or nothing when it cannot be
// read, is larger, or is not a regular file (a pipe or device is never waited on). `opened`, when
// given, receives the identity of the regular file opened, from its handle, whether it is then
// read or not.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::uint64_t max_bytes,
                                           std::optional<HostFileId>* opened = nullptr);

// The size of a regular file in bytes, or nothing.
std::optional<std::uint64_t> file_size_of(const std::filesystem::path& file);

// Full path of the running executable, or nothing.
std::optional<std::filesystem::path> current_executable_path();

// The per-user application-data base folder (XDG data home on Linux, roaming AppData on
// Windows), not yet joined with the application identifier; nothing when unknown.
std::optional<std::filesystem::path> user_app_data_base();

}  // namespace vyre
