// KnownDataFiles: which files the data folder's "settings.json" and "audit.jsonl" are, as this
// process last held them open: the settings file it loaded or wrote last, the audit log it
// appended to or read last. An export keeps these in place even while another program has moved
// them under another name, where asking the data folder by name would miss them.
// Thread-safety: safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/platform/host_file_id.hpp"

namespace vyre {

enum class KnownDataFile : std::uint8_t { Settings, AuditLog };

class KnownDataFiles {
public:
    // Takes `id` as the file `file` is now; nothing changes without one.
    void remember(KnownDataFile file, std::optional<HostFileId> id);
    // The file last remembered for `file`, or nothing before any.
    [[nodiscard]] std::optional<HostFileId> find(KnownDataFile file) const;

private:
    mutable std::mutex mutex_;
    std::optional<HostFileId> settings_;
    std::optional<HostFileId> audit_log_;
};

}  // namespace vyre
