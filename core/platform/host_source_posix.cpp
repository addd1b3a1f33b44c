/*
 * Off Windows, sorts a path into folder, plain file or other through std::filesystem status, which
 * follows links; paths need no long form, so they pass unchanged.
 */
#ifndef _WIN32

#include <system_error>

#include "core/platform/host_source.hpp"

namespace vyre {

namespace fs = std::filesystem;

std::optional<SourceMetadata> source_metadata(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) return SourceMetadata{SourceKind::Folder, 0};
  if (!fs::is_regular_file(status)) return SourceMetadata{SourceKind::Other, 0};
  // A size that cannot be read counts as 0 rather than failing the whole answer.
  const auto size = fs::file_size(path, ec);
  return SourceMetadata{SourceKind::File, ec ? 0 : size};
}

fs::path long_path_form(const fs::path& path) { return path; }

}  // namespace vyre

#endif  // _WIN32
