#include "app/audit_export.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/audit_log.hpp"
#include "app/settings.hpp"
#include "core/export_pipeline.hpp"
#include "core/platform/host_file_id.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;

struct DataFile {
  std::string_view name;
  std::string_view refusal;
};
constexpr DataFile DATA_FILES[] = {{SETTINGS_FILE_NAME, AUDIT_DEST_IS_SETTINGS},
                                   {AUDIT_FILE_NAME, AUDIT_DEST_IS_AUDIT_LOG}};

// The files the copy must leave in place, by their identity now: the open vault's, known by the
// handle it is held through, and the data folder's own files and names.
std::vector<KeptFile> kept_files(const AppContext& app, const fs::path& data) {
  std::vector<KeptFile> kept = kept_data_files(data, app.known_data_files.get());
  auto guard = app.state().open_vault.lock();
  if (guard->has_value()) {
    if (auto vault = open_vault_file(**guard)) kept.push_back(*vault);
  }
  return kept;
}

// Whether `name` is the data file name `data_name` as the system compares names (Windows folds
// ASCII letter case; the data file names are lower-case ASCII).
bool names_data_file(const fs::path& name, std::string_view data_name) {
  const auto& text = name.native();
  if (text.size() != data_name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto unit = static_cast<std::uint32_t>(text[i]);
#ifdef _WIN32
    if (unit >= 'A' && unit <= 'Z') unit += 'a' - 'A';
#endif
    if (unit != static_cast<unsigned char>(data_name[i])) return false;
  }
  return true;
}

// The refusal for what `target` leads to now, links followed and the folders still to be made
// taken as the real folders they will be; nothing when the copy may go there. Asked before anything
// is made, so a refused target leaves nothing behind.
std::optional<std::string_view> refusal_for(const fs::path& target, std::span<const KeptFile> kept,
                                            const fs::path& data) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(target, ec);
  if (ec) resolved = target;
  const fs::file_type type = fs::status(resolved, ec).type();
  if (type == fs::file_type::regular) {
    if (const auto id = host_file_id_at(resolved)) {
      for (const KeptFile& file : kept) {
        if (file.name.empty() && file.id == *id) return file.refusal;
      }
    }
  } else if (type != fs::file_type::not_found && type != fs::file_type::none && type != fs::file_type::directory) {
    // A pipe or a device would lose its node to the rename. A folder, or a place that cannot be
    // asked, is left to the write, which reports its own error.
    return AUDIT_DEST_NOT_A_FILE;
  }
  // A data file not made yet is the data folder's own all the same.
  const auto folder = host_file_id_at(resolved.parent_path());
  if (folder && folder == host_file_id_at(data)) {
    for (const DataFile& file : DATA_FILES) {
      if (names_data_file(resolved.filename(), file.name)) return file.refusal;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> write_audit_copy(const AppContext& app, const fs::path& target,
                                                  std::string_view content, HostOutput& output) {
  const fs::path data = data_dir(app);
  const std::vector<KeptFile> kept = kept_files(app, data);
  if (auto refusal = refusal_for(target, kept, data)) return std::unexpected(std::string(*refusal));
  // "dir/" names the folder itself, which the rename then reports as what it is.
  const fs::path file = target.has_filename() ? target : target.parent_path();
  auto folder = output.open_destination(file.has_parent_path() ? file.parent_path() : fs::path("."));
  if (!folder) return std::unexpected(folder.error().text());
  auto copy = (*folder)->create_file(file.filename());
  if (!copy) return std::unexpected(copy.error().text());
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (auto written = copy->write_at(bytes, 0); !written) return std::unexpected(written.error().text());
  // The commit asks the name again inside the held folder: the vault may have been moved there.
  if (auto named = copy->commit(true, kept); !named) return std::unexpected(named.error().text());
  return {};
}

}  // namespace vyre
