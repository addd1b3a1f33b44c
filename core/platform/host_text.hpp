// Conversions between host paths and the UTF-8 text the vault stores. Stateless; safe from
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/vault_error.hpp"

namespace vyre {

// A host path as UTF-8 text, lossy: bytes (here) or unpaired UTF-16 surrogates (Windows) that
// do not form characters become U+FFFD.
std::string host_text(const std::filesystem::path& path);

// The refusal of a host path text holding a NUL: the system would read the path only up to it
// and so reach another file than the one named. Shown as "路径非法：路径含空字符".
inline constexpr std::string_view HOST_PATH_HAS_NUL = "路径含空字符";

// The host path named by UTF-8 text; InvalidPath (HOST_PATH_HAS_NUL) for a text with a NUL.
VaultResult<std::filesystem::path> host_path_from_text(std::string_view text);

// The last component of a host path as text; nullopt when there is none (a path ending in a
// separator, a root, "." or "..").
std::optional<std::string> host_file_name(const std::filesystem::path& path);

}  // namespace vyre
