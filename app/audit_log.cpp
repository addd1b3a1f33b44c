#include "app/audit_log.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <limits>
#include <span>
#include <utility>

#include "app/app_context.hpp"
#include "app/commands/text_format.hpp"
#include "app/json_text.hpp"
#include "app/platform/app_files.hpp"
#include "app/settings.hpp"
#include "core/platform/file.hpp"

namespace vyre {
namespace {

constexpr std::array<std::string_view, 3> AUDIT_KEYS = {"time", "action", "detail"};
// The white space JSON allows around a value.
constexpr bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

template <class Json>
std::optional<std::int64_t> read_time(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.template get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto v = value.template get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

constexpr std::size_t AUDIT_READ_BLOCK_BYTES = 64 * 1024;
constexpr std::string_view NOT_A_REGULAR_LOG = "不是普通文件";

// Hands the lines of the file's first `end` bytes to `take`, the last line first, each without
// its line feed; a line feed at the very end makes no empty line after it. A line longer than
// MAX_AUDIT_LINE_BYTES is passed over without being held. Stops when `take` answers false or
// MAX_AUDIT_SCAN_BYTES were read (the line then being read is dropped as cut).
// Memory: one block and one line, whatever the file's size. A template, not a std::function:
// a log of tiny lines hands over hundreds of millions of them.
template <class Take>
std::expected<void, std::string> for_each_line_backwards(const File& file, std::uint64_t end, Take&& take) {
    std::vector<std::uint8_t> block(AUDIT_READ_BLOCK_BYTES);
    std::string tail;  // the end of the current line, read before its start
    bool overlong = false;
    bool last_line = true;
    // The current line is `head` followed by `tail`; answers whether to go on.
    const auto finish = [&](std::string_view head) {
        const bool is_last = std::exchange(last_line, false);
        const bool skip = overlong || head.size() + tail.size() > MAX_AUDIT_LINE_BYTES ||
                          (is_last && head.empty() && tail.empty());
        bool go_on = true;
        if (!skip) go_on = tail.empty() ? take(head) : take(std::string(head) + tail);
        tail.clear();
        overlong = false;
        return go_on;
    };
    std::uint64_t position = end;
    while (position > 0) {
        if (end - position >= MAX_AUDIT_SCAN_BYTES) return {};
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), position));
        position -= length;
        for (std::size_t got = 0; got < length;) {
            auto read = file.read_at(std::span(block).subspan(got, length - got), position + got);
            if (!read) return std::unexpected(read.error().text());
            if (*read == 0) return std::unexpected(std::string("日志在读取时变短"));
            got += *read;
        }
        std::string_view rest(reinterpret_cast<const char*>(block.data()), length);
        for (;;) {
            const std::size_t cut = rest.rfind('\n');
            if (cut == std::string_view::npos) {
                if (overlong) break;
                if (tail.size() + rest.size() > MAX_AUDIT_LINE_BYTES) {
                    overlong = true;
                    tail.clear();
                } else {
                    tail.insert(0, rest);
                }
                break;
            }
            if (!finish(rest.substr(cut + 1))) return {};
            rest = rest.substr(0, cut);
        }
    }
    (void)finish({});  // the first line, which no line feed opens
    return {};
}

// The line as write_audit_record_json writes it, read without the JSON parser: nearly every line
// of a log is one, and the parser's cost per line (a tree of values, a copy of the line, the strict
// rules' bookkeeping) was most of the reading of a long log. Nothing for any other line, a record
// the parser would take included (escapes, blanks, another key order, a time that is not plainly
// an int64, "-0" among them): the parser then decides. What this takes, the parser gives alike.
std::optional<AuditEntry> read_written_form(std::string_view line) {
    const auto take = [&line](std::string_view expected) {
        if (!line.starts_with(expected)) return false;
        line.remove_prefix(expected.size());
        return true;
    };
    // The text up to the closing quote, when it has no escape, no control byte and is valid UTF-8.
    const auto plain_text = [&line]() -> std::optional<std::string> {
        const std::size_t end = line.find_first_of("\"\\");
        if (end == std::string_view::npos || line[end] != '"') return std::nullopt;
        const std::string_view text = line.substr(0, end);
        if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return std::nullopt;
        if (!is_valid_utf8(text)) return std::nullopt;
        line.remove_prefix(end + 1);
        return std::string(text);
    };
    if (!take(R"({"time":)")) return std::nullopt;
    // Up to 18 digits always fit; a leading zero is only "0" itself, and "-0" is left to the parser.
    const bool negative = line.starts_with('-');
    const std::size_t digits_at = negative ? 1 : 0;
    const std::size_t digits = std::min(line.find_first_not_of("0123456789", digits_at), line.size()) - digits_at;
    if (digits == 0 || digits > 18 || (line[digits_at] == '0' && (digits > 1 || negative))) return std::nullopt;
    std::int64_t time = 0;
    std::from_chars(line.data(), line.data() + digits_at + digits, time);
    line.remove_prefix(digits_at + digits);
    if (!take(R"(,"action":")")) return std::nullopt;
    auto action = plain_text();
    if (!action || !take(R"(,"detail":")")) return std::nullopt;
    auto detail = plain_text();
    if (!detail || !take("}") || !line.empty()) return std::nullopt;
    return AuditEntry{time, std::move(*action), std::move(*detail)};
}

}  // namespace

void write_audit_record_json(const AuditEntry& entry, std::string& out) {
    out += "{\"time\":";
    out += std::to_string(entry.time);
    out += ",\"action\":";
    append_json_string(out, entry.action);
    out += ",\"detail\":";
    append_json_string(out, entry.detail);
    out += '}';
}

std::optional<AuditEntry> parse_audit_line(std::string_view line) {
    const auto rule = [](std::span<const std::string> path, std::string_view key) {
        return path.empty() && (key == AUDIT_KEYS[0] || key == AUDIT_KEYS[1] || key == AUDIT_KEYS[2]);
    };
    // Every record is an object or an array with nothing but blanks around it: any other line is
    // turned away before the parser is started, the cost of which is most of a junk line's.
    std::size_t first = 0;
    while (first < line.size() && is_json_blank(line[first])) ++first;
    if (first == line.size()) return std::nullopt;
    std::size_t last = line.size() - 1;
    while (is_json_blank(line[last])) --last;
    const char opening = line[first];
    const char closing = line[last];
    if (!((opening == '{' && closing == '}') || (opening == '[' && closing == ']'))) return std::nullopt;
    if (auto written = read_written_form(line)) return written;
    const auto value = parse_json_strictly_or_none(line, rule);
    if (!value) return std::nullopt;
    const nlohmann::json* fields[3] = {nullptr, nullptr, nullptr};
    if (value->is_array()) {
        if (value->size() != 3) return std::nullopt;
        for (std::size_t i = 0; i < 3; ++i) fields[i] = &(*value)[i];
    } else if (value->is_object()) {
        for (std::size_t i = 0; i < 3; ++i) {
            const auto it = value->find(std::string(AUDIT_KEYS[i]));
            if (it == value->end()) return std::nullopt;
            fields[i] = &*it;
        }
    } else {
        return std::nullopt;
    }
    const auto time = read_time(*fields[0]);
    if (!time || !fields[1]->is_string() || !fields[2]->is_string()) return std::nullopt;
    return AuditEntry{*time, fields[1]->get<std::string>(), fields[2]->get<std::string>()};
}

void append_audit(const AppContext& app, std::string_view action, std::string_view detail) noexcept {
    try {
        AuditEntry entry{unix_seconds(app.clock.wall_now()), std::string(action), std::string(detail)};
        std::string line;
        line.reserve(64 + action.size() + detail.size());
        write_audit_record_json(entry, line);
        line += '\n';
        std::optional<HostFileId> appended;
        (void)append_line_in_one_write(data_dir(app) / std::string(AUDIT_FILE_NAME), line, &appended);
        if (app.known_data_files) app.known_data_files->remember(KnownDataFile::AuditLog, appended);

        if (!app.audit_uploader) return;
        const Settings settings = load_settings(app);
        std::string address = trim_unicode_space(settings.audit_report_url);
        if (address.empty()) return;
        (void)app.audit_uploader->submit(std::move(address), std::move(entry));
    } catch (...) {
        // Out of memory or the like: the record is lost, as a failed write would lose it.
    }
}

std::expected<std::vector<AuditEntry>, std::string> read_audit_records(const AppContext& app, std::uint64_t limit) {
    const auto failed = [](std::string_view reason) {
        return std::unexpected(std::string(AUDIT_READ_FAILED) + std::string(reason));
    };
    std::vector<AuditEntry> records;
    const auto path = data_dir(app) / std::string(AUDIT_FILE_NAME);
    // A pipe or device put in the log's place is never read (nor waited on): not opened when the
    // name shows one, and refused by the handle when one was put there since, since reading it
    // would give a plausible empty log. Whatever the kind cannot be learnt is left to the open,
    // which reports its own error.
    std::error_code kind_error;
    const auto kind = std::filesystem::status(path, kind_error);
    if (kind.type() == std::filesystem::file_type::not_found) return records;
    if (std::filesystem::exists(kind) && !std::filesystem::is_regular_file(kind)) return failed(NOT_A_REGULAR_LOG);
    auto file = native_file_system().open(path, OpenMode::ReadOnly);
    if (!file) {
        if (file.error().kind == IoErrorKind::NotFound) return records;
        return failed(file.error().text());
    }
    if (!(*file)->regular_file_size()) return failed(NOT_A_REGULAR_LOG);
    if (app.known_data_files) app.known_data_files->remember(KnownDataFile::AuditLog, (*file)->file_id());
    // Lines appended from here on are not part of this reading.
    const auto end = (*file)->length();
    if (!end) return failed(end.error().text());

    std::uint64_t kept_bytes = 0;
    auto walked = for_each_line_backwards(**file, *end, [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto record = parse_audit_line(line);
        if (!record) return true;
        // A record's texts take no more bytes than its line, nor does its JSON form in an answer
        // (no escape written is longer than the line's own): the line and the record's own size
        // bound both.
        kept_bytes += line.size() + sizeof(AuditEntry);
        if (kept_bytes > MAX_AUDIT_READ_BYTES) return false;
        records.push_back(std::move(*record));
        return records.size() < std::min(limit, MAX_AUDIT_RECORDS);
    });
    if (!walked) return failed(walked.error());
    return records;
}

std::vector<AuditEntry> read_audit(const AppContext& app, std::uint64_t limit) {
    auto records = read_audit_records(app, limit);
    if (!records) return {};
    return std::move(*records);
}

}  // namespace vyre
