/*
 * Guards both records with one mutex. The settings file keeps only its latest identity, and the
 * audit logs keep a list ordered oldest first.
 */
#include "app/known_data_files.hpp"

#include <algorithm>

namespace vyre {

void KnownDataFiles::remember(KnownDataFile file, std::optional<HostFileId> id) {
    if (!id) return;
    std::lock_guard hold(mutex_);
    if (file == KnownDataFile::Settings) {
        settings_ = id;
        return;
    }
    // A repeat moves to the end; at 16 entries the front one is dropped.
    std::erase(audit_logs_, *id);
    if (audit_logs_.size() == MAX_AUDIT_LOGS) audit_logs_.erase(audit_logs_.begin());
    audit_logs_.push_back(*id);
}

std::vector<HostFileId> KnownDataFiles::find(KnownDataFile file) const {
    std::lock_guard hold(mutex_);
    if (file == KnownDataFile::Settings) return settings_ ? std::vector{*settings_} : std::vector<HostFileId>{};
    return audit_logs_;
}

}  // namespace vyre
