/*
 * Converts between a path's native wide text and UTF-8 on Windows, each time with two calls: one
 * that returns the needed length and one that fills a buffer of that length. Text holding a NUL is
 * refused as a path, and a file name is given only for a real last component.
 */
#ifdef _WIN32

#include <windows.h>

#include "core/platform/host_text.hpp"

namespace vyre {

std::string host_text(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  // An empty path becomes an empty string without asking the system.
  if (wide.empty()) return {};
  // Without WC_ERR_INVALID_CHARS, unpaired surrogates become U+FFFD.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  // A failed sizing call gives 0, so the result is then empty rather than an error.
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                          nullptr, nullptr);
  }
  return out;
}

VaultResult<std::filesystem::path> host_path_from_text(std::string_view text) {
  // UTF-8 has no NUL byte inside a character, so this finds every NUL the wide text would hold.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(VaultError::invalid_path(std::string(HOST_PATH_HAS_NUL)));
  if (text.empty()) return std::filesystem::path();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  }
  return std::filesystem::path(wide);
}

std::optional<std::string> host_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A trailing separator, "." or ".." names no file, so these give nothing.
  if (name.empty() || name == L"." || name == L"..") return std::nullopt;
  return host_text(name);
}

}  // namespace vyre

#endif  // _WIN32
