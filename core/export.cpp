#include "core/export.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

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

std::unexpected<std::string> host_error(const IoError& error) { return std::unexpected(error.text()); }

// The files this run has written, by the identity of each on the host, with the path below the
// destination that each was written under. A destination that folds case or normalises names
// can make two paths that differ in the vault one file (σ and ς; composed and decomposed
// forms); the later entry then fails instead of silently replacing the earlier one. The same
// path written again (a folder selected twice, two selected folders of one name) still
// replaces what it wrote, as a file inside a folder export does.
// The open vault's own file is never replaced, under whichever name it has now (it may have been
// renamed or linked since it was opened), nor is any file or name the caller keeps (the
// application's own files): such an entry fails and names itself.
class WrittenFiles {
 public:
  WrittenFiles(const Vault& vault, std::span<const KeptFile> also_kept)
      : kept_(also_kept.begin(), also_kept.end()), also_kept_count_(also_kept.size()) {
    if (auto vault_file = open_vault_file(vault)) kept_.push_back(*vault_file);
  }

  // Writes the file entry `vault_path` to `name` in `folder`; `host_path` is that name's path
  // below the destination. The error is the final text.
  std::expected<void, std::string> write(const Vault& vault, const std::string& vault_path, HostFolder& folder,
                                         const fs::path& name, const std::string& host_path, bool replace_existing) {
    const std::optional<HostFileId> before = folder.file_id(name);
    // Known before any chunk is opened; the commit asks again at the last moment.
    if (before) {
      for (const KeptFile& file : kept_) {
        if (file.name.empty() && file.id == *before) return refused(file.refusal, vault_path);
      }
    }
    const auto earlier = before ? files_.find(*before) : files_.end();
    if (earlier != files_.end() && earlier->second.host_path != host_path) {
      return error_text(VaultError::exists(vault_path + " 与本次导出的 " + earlier->second.vault_path +
                                           " 在目标目录中是同一个文件"));
    }
    // export_file keeps the vault's own file by itself.
    const std::span<const KeptFile> also_kept = std::span(kept_).first(also_kept_count_);
    if (auto written = export_file(vault, vault_path, folder, name, replace_existing, also_kept); !written) {
      const VaultError& error = written.error();
      if (error.kind == VaultErrorKind::Io && error.io && !error.io->os_code) {
        for (const KeptFile& file : kept_) {
          if (error.io->message == file.refusal) return refused(file.refusal, vault_path);
        }
      }
      return error_text(error);
    }
    // The replaced file is gone, and the system may give its number to another.
    if (earlier != files_.end()) files_.erase(earlier);
    if (auto id = folder.file_id(name)) files_[*id] = Written{host_path, vault_path};
    return {};
  }

 private:
  static std::unexpected<std::string> refused(std::string_view refusal, const std::string& vault_path) {
    return std::unexpected(std::string(refusal) + "：" + vault_path);
  }

  struct Written {
    std::string host_path;
    std::string vault_path;
  };
  std::vector<KeptFile> kept_;  // the caller's, then the vault's own file
  std::size_t also_kept_count_;
  std::map<HostFileId, Written> files_;
};

// A listed folder, held open, with the sub-folders still to walk (taken from the back).
struct Frame {
  std::unique_ptr<HostFolder> host;
  std::vector<std::string> children;
};

// Creates the listed sub-folders of `path` in `host` and writes its files there. `selected` is
// the selected folder, whose host name is `selected_name`.
std::expected<Frame, std::string> export_rows(const Vault& vault, const std::string& selected,
                                              const std::string& selected_name, const std::string& path,
                                              std::unique_ptr<HostFolder> host, WrittenFiles& written,
                                              std::uint32_t& count) {
  auto rows = list_directory(vault, path);
  if (!rows) return error_text(rows.error());
  Frame frame{std::move(host), {}};
  const std::string prefix = path + '/';
  for (DirItem& row : *rows) {
    if (!stored_form(row.path) || !row.path.starts_with(prefix)) {
      return error_text(VaultError::format("索引含非法路径：" + row.path));
    }
    auto host_name = host_path_from_text(row.name);
    if (!host_name) return error_text(host_name.error());
    const fs::path& name = *host_name;
    if (row.dir) {
      if (auto made = frame.host->make_folder(name); !made) return host_error(made.error());
      frame.children.push_back(std::move(row.path));
      continue;
    }
    const std::string host_path = selected_name + row.path.substr(selected.size());
    if (auto done = written.write(vault, row.path, *frame.host, name, host_path, true); !done) {
      return std::unexpected(std::move(done.error()));
    }
    ++count;
  }
  return frame;
}

// Depth first; the last listed sub-folder is walked first. Only the folders from the selected
// one down to the one being written are held open, each opened relative to its held parent, so
// no name is ever looked up through a path that could have changed since it was checked.
ExportResult export_folder(const Vault& vault, const std::string& folder, HostFolder& dest,
                           WrittenFiles& written, std::uint32_t count) {
  const std::string folder_name = last_part(folder);
  auto name = host_path_from_text(folder_name);
  if (!name) return error_text(name.error());
  if (auto made = dest.make_folder(*name); !made) return host_error(made.error());
  auto root = dest.open_folder(*name);
  if (!root) return host_error(root.error());
  auto first = export_rows(vault, folder, folder_name, folder, std::move(*root), written, count);
  if (!first) return std::unexpected(std::move(first.error()));
  std::vector<Frame> chain;
  chain.push_back(std::move(*first));
  while (!chain.empty()) {
    if (chain.back().children.empty()) {
      chain.pop_back();
      continue;
    }
    const std::string child = std::move(chain.back().children.back());
    chain.back().children.pop_back();
    auto child_name = host_path_from_text(last_part(child));
    if (!child_name) return error_text(child_name.error());
    auto held = chain.back().host->open_folder(*child_name);
    if (!held) return host_error(held.error());
    auto frame = export_rows(vault, folder, folder_name, child, std::move(*held), written, count);
    if (!frame) return std::unexpected(std::move(frame.error()));
    chain.push_back(std::move(*frame));
  }
  return count;
}

ExportResult export_single_file(const Vault& vault, const std::string& path, HostFolder& dest,
                                WrittenFiles& written, std::uint32_t count) {
  const std::string name = last_part(path);
  std::string target = name;
  auto host_target = host_path_from_text(target);
  for (int n = 2; host_target && dest.name_taken(*host_target); ++n) {
    if (n > MAX_RENAME_NUMBER) return std::unexpected(std::string("目标目录同名文件过多"));
    target = numbered_name(name, n);
    host_target = host_path_from_text(target);
  }
  if (!host_target) return error_text(host_target.error());
  // The name was free a moment ago; taking it exclusively means a name that appeared since is
  // reported rather than overwritten.
  if (auto done = written.write(vault, path, dest, *host_target, target, false); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return count + 1;
}

}  // namespace

ExportResult export_selection(const Vault& vault, const std::vector<std::string>& entries,
                              std::string_view dest_dir, HostOutput* output, std::span<const KeptFile> also_kept) {
  HostOutput& host = output ? *output : native_host_output();
  // Refused before anything is made: the system would read the path only up to the NUL.
  auto dest_path = host_path_from_text(dest_dir);
  if (!dest_path) return error_text(dest_path.error());
  auto opened = host.open_destination(*dest_path);
  if (!opened) return std::unexpected("目标目录不可写：" + opened.error().text());
  HostFolder& dest = **opened;
  WrittenFiles written(vault, also_kept);
  std::uint32_t count = 0;
  for (const std::string& selected : entries) {
    // Host names come from the normalised path only, never from the text as sent.
    auto normal = normalize_path(selected);
    if (!normal) return error_text(normal.error());
    if (normal->empty()) return error_text(VaultError::invalid_path("路径不能为空"));
    const bool is_folder = list_directory(vault, *normal).has_value();
    ExportResult done = is_folder ? export_folder(vault, *normal, dest, written, count)
                                  : export_single_file(vault, *normal, dest, written, count);
    if (!done) return done;
    count = *done;
  }
  return count;
}

}  // namespace vyre
