/*
 * Checks a UTF-8 path from the page before the desktop reveals or opens it, and tells whether a
 * path names an existing regular file. Each function first converts the text with
 * host_path_from_text. A failed conversion gives format_vault_error's text, or false. The
 * file-system queries use the std::error_code overloads, so a failing query becomes a value rather
 * than an exception.
 */
#include "app/commands/page_path.hpp"

#include <filesystem>
#include <system_error>

#include "core/platform/host_text.hpp"

namespace vyre {

bool names_existing_file(std::string_view path) {
  if (path.empty()) return false;
  const auto host = host_path_from_text(path);
  std::error_code ec;
  return host && std::filesystem::is_regular_file(*host, ec);
}

std::expected<void, std::string> check_reveal_path(std::string_view path) {
  const std::string text(path);
  if (path.empty()) return std::unexpected(std::string("cannot make an empty path absolute"));
  const auto converted = host_path_from_text(path);
  if (!converted) return std::unexpected(format_vault_error(converted.error()));
  const std::filesystem::path& host = *converted;
  if (!host.is_absolute()) return std::unexpected("path is not absolute: " + text);
  std::error_code ec;
  (void)std::filesystem::status(host, ec);
  if (ec) return std::unexpected(std::string("path doesn't exist"));
  // A root such as "/" or "C:\" has no relative path, so it is refused as having no parent.
  if (!host.has_relative_path()) return std::unexpected("Path doesn't have a parent: " + text);
  return {};
}

std::expected<void, std::string> check_open_path(std::string_view path) {
  const auto converted = host_path_from_text(path);
  if (!converted) return std::unexpected(format_vault_error(converted.error()));
  const std::filesystem::path& host = *converted;
  std::error_code ec;
  (void)std::filesystem::status(host, ec);
  // The code's own category words it: the standard library reports some systems' errors as
  // errno values.
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  // Existence is checked before absoluteness, so a relative path whose query fails reports the
  // system's error instead.
  if (!host.is_absolute()) return std::unexpected("path is not absolute: " + std::string(path));
  return {};
}

}  // namespace vyre
