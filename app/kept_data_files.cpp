#include "app/kept_data_files.hpp"

#include "app/audit_log.hpp"
#include "app/settings.hpp"
#include "core/platform/host_file_id.hpp"

namespace vyre {

std::vector<KeptFile> kept_data_files(const std::filesystem::path& data, const KnownDataFiles* known) {
  struct DataFileName {
    KnownDataFile file;
    std::string_view name;
    std::string_view refusal;
  };
  constexpr DataFileName files[] = {{KnownDataFile::Settings, SETTINGS_FILE_NAME, AUDIT_DEST_IS_SETTINGS},
                                    {KnownDataFile::AuditLog, AUDIT_FILE_NAME, AUDIT_DEST_IS_AUDIT_LOG}};
  std::vector<KeptFile> kept;
  const std::optional<HostFileId> folder = host_file_id_at(data);
  for (const DataFileName& file : files) {
    // Another program may have the file under another name at this instant, even the target's:
    // asking the name alone would then miss it.
    if (known) {
      for (const HostFileId& id : known->find(file.file)) kept.push_back({id, file.refusal});
    }
    if (auto id = host_file_id_at(data / std::filesystem::path(file.name))) kept.push_back({*id, file.refusal});
    if (folder) kept.push_back({*folder, file.refusal, file.name});
  }
  return kept;
}

}  // namespace vyre
