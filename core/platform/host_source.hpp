// What the import asks of a host path before it opens anything: the path's kind and size, links
// followed, and the form of the path the system opens at any length. Stateless; safe from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vyre {

enum class SourceKind : std::uint8_t { Folder, File, Other };

struct SourceMetadata {
  SourceKind kind = SourceKind::Other;  // Other: a pipe, socket or device, never read
  std::uint64_t size = 0;               // a file's size; 0 for the other kinds
};

// The metadata of what the path names, links followed; nothing when it cannot be read.
std::optional<SourceMetadata> source_metadata(const std::filesystem::path& path);

// The path as the system opens it whatever its length: on Windows the absolute "\\?\" form
// (a device name such as NUL stays as the system names it); elsewhere the path unchanged.
std::filesystem::path long_path_form(const std::filesystem::path& path);

#ifdef _WIN32
// True for a "\\?\" path on a drive ("\\?\C:\...") or a share ("\\?\UNC\server\share\..."),
// which names a file or folder, never a device or pipe, so opening it has no effect of its own.
bool on_a_file_system(std::wstring_view long_form);
#endif

}  // namespace vyre
