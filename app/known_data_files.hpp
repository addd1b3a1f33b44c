// KnownDataFiles: which files the data folder's "settings.json" and "audit.jsonl" are, as this
// process held them open: the settings file it loaded or wrote last; every audit log it appended
// to or read in this run (the most recent ones, up to a bound). An export keeps these in place even
// while another program has moved them under another name, where asking the data folder by name
// would miss them. The log is never replaced by us, so a log that another program moved away while
// an append made a new one is still the log's records, and stays kept; an old settings file was
// replaced by our own store, so only the last is.
// Thread-safety: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/platform/host_file_id.hpp"

namespace vyre {

enum class KnownDataFile : std::uint8_t { Settings, AuditLog };

class KnownDataFiles {
public:
    // How many audit logs are remembered; past it the one held longest ago is forgotten.
    static constexpr std::size_t MAX_AUDIT_LOGS = 16;

    // Takes `id` as the file `file` is now; nothing changes without one.
    void remember(KnownDataFile file, std::optional<HostFileId> id);
    // The files remembered for `file`, the latest last; none before any.
    [[nodiscard]] std::vector<HostFileId> find(KnownDataFile file) const;

private:
    mutable std::mutex mutex_;
    std::optional<HostFileId> settings_;
    std::vector<HostFileId> audit_logs_;
};

}  // namespace vyre
