#include "core/export.hpp"

#include <filesystem>
#include <utility>

#include "core/export_pipeline.hpp"
#include "core/import.hpp"
#include "core/listing.hpp"
#include "core/platform/host_output.hpp"
#include "core/platform/host_text.hpp"
#include "core/vault.hpp"
#include "core/vault_error.hpp"
#include "core/vault_path.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;
using ExportResult = std::expected<std::uint32_t, std::string>;

std::string last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::unexpected<std::string> error_text(const VaultError& error) {
  return std::unexpected(format_vault_error(error));
}

// A listed path that is not in stored form could only come from a damaged or crafted index;
// it never becomes a host name.
bool stored_form(std::string_view path) {
  auto normal = normalize_path(path);
  return normal && !normal->empty() && *normal == path;
}

ExportResult export_folder(const Vault& vault, const std::string& folder, const fs::path& dest,
                           std::uint32_t count) {
  const fs::path target = dest / host_path_from_text(last_part(folder));
  if (auto made = create_folder_nofollow(target); !made) return std::unexpected(made.error().text());
  const std::string prefix = folder + '/';
  std::vector<std::string> stack{folder};
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    auto rows = list_directory(vault, current);
    if (!rows) return error_text(rows.error());
    for (DirItem& row : *rows) {
      if (!stored_form(row.path) || !row.path.starts_with(prefix)) {
        return error_text(VaultError::format("索引含非法路径：" + row.path));
      }
      const fs::path relative = host_path_from_text(std::string_view(row.path).substr(prefix.size()));
      if (row.dir) {
        if (auto made = create_folders_below(target, relative); !made) {
          return std::unexpected(made.error().text());
        }
        stack.push_back(std::move(row.path));
        continue;
      }
      // A failure here shows up as the export's own error just below.
      (void)create_folders_below(target, relative.parent_path());
      if (auto written = export_file(vault, row.path, target / relative, true); !written) {
        return error_text(written.error());
      }
      ++count;
    }
  }
  return count;
}

ExportResult export_single_file(const Vault& vault, const std::string& path, const fs::path& dest,
                                std::uint32_t count) {
  const std::string name = last_part(path);
  fs::path target = dest / host_path_from_text(name);
  for (int n = 2; host_name_taken(target); ++n) {
    if (n > MAX_RENAME_NUMBER) return std::unexpected(std::string("目标目录同名文件过多"));
    target = dest / host_path_from_text(numbered_name(name, n));
  }
  // The name was free a moment ago; taking it exclusively means a name that appeared since is
  // reported rather than overwritten.
  if (auto written = export_file(vault, path, target, false); !written) return error_text(written.error());
  return count + 1;
}

}  // namespace

ExportResult export_selection(const Vault& vault, const std::vector<std::string>& entries,
                              std::string_view dest_dir) {
  const fs::path dest = host_path_from_text(dest_dir);
  if (auto made = create_folder_tree(dest); !made) {
    return std::unexpected("目标目录不可写：" + made.error().text());
  }
  std::uint32_t count = 0;
  for (const std::string& selected : entries) {
    // Host names come from the normalised path only, never from the text as sent.
    auto normal = normalize_path(selected);
    if (!normal) return error_text(normal.error());
    if (normal->empty()) return error_text(VaultError::invalid_path("路径不能为空"));
    const bool is_folder = list_directory(vault, *normal).has_value();
    ExportResult done = is_folder ? export_folder(vault, *normal, dest, count)
                                  : export_single_file(vault, *normal, dest, count);
    if (!done) return done;
    count = *done;
  }
  return count;
}

}  // namespace vyre
