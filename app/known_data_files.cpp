#include "app/known_data_files.hpp"

namespace vyre {

void KnownDataFiles::remember(KnownDataFile file, std::optional<HostFileId> id) {
    if (!id) return;
    std::lock_guard hold(mutex_);
    (file == KnownDataFile::Settings ? settings_ : audit_log_) = id;
}

std::optional<HostFileId> KnownDataFiles::find(KnownDataFile file) const {
    std::lock_guard hold(mutex_);
    return file == KnownDataFile::Settings ? settings_ : audit_log_;
}

}  // namespace vyre
