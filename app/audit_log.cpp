#include "app/audit_log.hpp"

#include <array>
#include <limits>

#include "app/app_context.hpp"
#include "app/json_text.hpp"
#include "app/platform/app_files.hpp"
#include "app/settings.hpp"

namespace vyre {
namespace {

constexpr std::array<std::string_view, 3> AUDIT_KEYS = {"time", "action", "detail"};

// Unicode White_Space code points, as UTF-8, for trimming the upload address.
bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8; returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t length = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : 4;
    if (i + length > s.size()) length = 1;
    cp = length == 1 ? b0 : (b0 & (0xFF >> (length + 1)));
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return length;
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        const std::size_t len = decode_at(s, begin, cp);
        if (!is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < s.size()) {
        char32_t cp;
        const std::size_t len = decode_at(s, i, cp);
        i += len;
        if (!is_unicode_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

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
    const auto value = parse_json_strictly(line, rule);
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
        (void)append_line_in_one_write(data_dir(app) / std::string(AUDIT_FILE_NAME), line);

        if (!app.audit_uploader) return;
        const Settings settings = load_settings(app);
        const std::string_view address = trim_unicode_space(settings.audit_report_url);
        if (address.empty()) return;
        (void)app.audit_uploader->submit(std::string(address), std::move(entry));
    } catch (...) {
        // Out of memory or the like: the record is lost, as a failed write would lose it.
    }
}

std::vector<AuditEntry> read_audit(const AppContext& app, std::uint64_t limit) {
    std::vector<AuditEntry> records;
    const auto text = read_file_bytes(data_dir(app) / std::string(AUDIT_FILE_NAME), MAX_AUDIT_FILE_BYTES);
    if (!text) return records;
    std::string_view rest(*text);
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    if (text->empty()) return records;
    // Walk the lines from the last to the first.
    for (;;) {
        const std::size_t cut = rest.rfind('\n');
        std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto record = parse_audit_line(line)) {
            records.push_back(std::move(*record));
            if (records.size() >= limit) break;
        }
        if (cut == std::string_view::npos) break;
        rest = rest.substr(0, cut);
    }
    return records;
}

}  // namespace vyre
