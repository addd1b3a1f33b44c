// Audit log: one compact JSON line per audited vault operation in "audit.jsonl".
// Thread-safety: append and read may run on any thread at once; each line is one append(2) write,
// so concurrent lines never interleave and a reader skips a line caught half-written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyre {

struct AppContext;

inline constexpr std::string_view AUDIT_FILE_NAME = "audit.jsonl";
// A log larger than this reads as unreadable (no records): ample for years of records, while a
// file that is no log at all is never read whole into memory.
inline constexpr std::uint64_t MAX_AUDIT_FILE_BYTES = std::uint64_t{64} << 20;

struct AuditEntry {
    std::int64_t time = 0;  // Unix seconds
    std::string action;
    std::string detail;
    bool operator==(const AuditEntry&) const = default;
};

// Appends {"time":..,"action":..,"detail":..} (byte-exact escapes, raw UTF-8), no line feed.
void write_audit_record_json(const AuditEntry& entry, std::string& out);

// One line of the log as a record (object with the three keys exactly once, or a 3-element
// array); nothing for anything else.
std::optional<AuditEntry> parse_audit_line(std::string_view line);

// Appends one record stamped with the wall clock, on a line of its own even after a record cut
// short; file failures are ignored. Then, if the stored settings name an upload address, hands
// the record to the context's uploader (never blocks). Never throws, since callers run it while
// holding the open-vault lock, which an exception would leave broken; any failure loses only
// this record.
void append_audit(const AppContext& app, std::string_view action, std::string_view detail) noexcept;

// Newest valid records first; stops once `limit` records are held, tested after each append (so
// 0 still yields one). Invalid lines, bad UTF-8 included, are skipped; a missing file, one that
// is not a regular file or one beyond MAX_AUDIT_FILE_BYTES gives none.
std::vector<AuditEntry> read_audit(const AppContext& app, std::uint64_t limit);

}  // namespace vyre
