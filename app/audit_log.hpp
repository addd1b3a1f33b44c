// Audit log: one compact JSON line per audited vault operation in "audit.jsonl".
// Thread-safety: append and read may run on any thread at once; each line is one append(2) write,
// so concurrent lines never interleave and a reader skips a line caught half-written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyre {

struct AppContext;

inline constexpr std::string_view AUDIT_FILE_NAME = "audit.jsonl";
// The log is read from its end, a block at a time, so its own size never matters. A line longer
// than this is no record of ours and is skipped unread; and reading stops once the records kept
// cost this many bytes (each its line and its own size), or once this many are kept, whatever the
// limit asked for: as many as the export copies, far more than the audit view shows.
inline constexpr std::size_t MAX_AUDIT_LINE_BYTES = std::size_t{1} << 20;
inline constexpr std::uint64_t MAX_AUDIT_READ_BYTES = std::uint64_t{64} << 20;
inline constexpr std::uint64_t MAX_AUDIT_RECORDS = 100000;
// Nor is more than this read back from the end: the audit view is read on the thread that answers
// the page, and a log of that much without enough records is no log of ours.
inline constexpr std::uint64_t MAX_AUDIT_SCAN_BYTES = std::uint64_t{256} << 20;
// The start of the error of a log that exists but cannot be read.
inline constexpr std::string_view AUDIT_READ_FAILED = "审计日志读取失败：";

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

// Newest valid records first, read from the end of the log; stops once `limit` records are held,
// tested after each append (so 0 still yields one), once MAX_AUDIT_RECORDS are held, once they
// cost MAX_AUDIT_READ_BYTES, or once MAX_AUDIT_SCAN_BYTES were read.
// Invalid lines (cut, overlong, bad UTF-8) are skipped, each for little more than the reading of
// its bytes; a missing log gives none. A log that exists but cannot be read (not a regular file,
// by its name or by the handle opened, refused, an I/O error) is the error AUDIT_READ_FAILED
// followed by the reason.
std::expected<std::vector<AuditEntry>, std::string> read_audit_records(const AppContext& app, std::uint64_t limit);

// read_audit_records for the audit view: a log that cannot be read gives none.
std::vector<AuditEntry> read_audit(const AppContext& app, std::uint64_t limit);

}  // namespace vyre
