// The checks the quick commands make on a host path the page names. The page's paths are UTF-8
// text; each reaches the file system through the host-text conversion (UTF-16 on Windows, the
// bytes themselves elsewhere), never through the system's narrow code page.
// Thread-safety: stateless; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vyre {

// True when the path names an existing regular file; a folder, a missing path or any failure to
// ask gives false (the recent list's `exists`).
bool names_existing_file(std::string_view path);

// Both checks refuse a path with a NUL first: "路径非法：路径含空字符".

// Before "reveal_path" hands the path to the desktop: it must be absolute, exist and have a
// parent folder. Errors: "cannot make an empty path absolute", "path is not absolute: {path}",
// "path doesn't exist", "Path doesn't have a parent: {path}".
std::expected<void, std::string> check_reveal_path(std::string_view path);

// Before "open_path": the path must exist (else the system's error text, "{message} (os error
// {code})") and be absolute ("path is not absolute: {path}").
std::expected<void, std::string> check_open_path(std::string_view path);

}  // namespace vyre
