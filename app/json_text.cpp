#include "app/json_text.hpp"

#include <cstdio>
#include <set>
#include <vector>

namespace vyre {
namespace {

struct RepeatedKey {
    std::string key;
};

struct TooDeep {};

}  // namespace

std::string negative_zero_as_float(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out.push_back(c);
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
            const bool more = i + 2 < text.size() &&
                              (text[i + 2] == '.' || text[i + 2] == 'e' || text[i + 2] == 'E' ||
                               (text[i + 2] >= '0' && text[i + 2] <= '9'));
            if (!more) {
                out += "0.0";
                ++i;
            }
        }
    }
    return out;
}

namespace {

template <class Json>
std::string describe(const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + std::to_string(value.template get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.template get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(HEX[byte >> 4]);
                    out.push_back(HEX[byte & 0x0F]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t min;
        std::uint32_t cp;
        if ((b0 & 0xE0) == 0xC0) { length = 2; min = 0x80; cp = b0 & 0x1F; }
        else if ((b0 & 0xF0) == 0xE0) { length = 3; min = 0x800; cp = b0 & 0x0F; }
        else if ((b0 & 0xF8) == 0xF0) { length = 4; min = 0x10000; cp = b0 & 0x07; }
        else return false;
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::expected<nlohmann::json, std::string> parse_json_strictly(std::string_view text,
                                                               const RepeatedKeyRule& rule) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");

    struct Frame {
        bool is_object;
        std::set<std::string> keys;
    };
    std::vector<Frame> frames;
    std::vector<std::string> path;  // path[i] names frames[i + 1] within frames[i]
    std::string pending_key;

    auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                if (frames.size() >= MAX_JSON_NESTING) throw TooDeep{};
                if (!frames.empty()) path.push_back(frames.back().is_object ? pending_key : "[]");
                frames.push_back(Frame{event == Event::object_start, {}});
                break;
            case Event::object_end:
            case Event::array_end:
                frames.pop_back();
                if (!path.empty()) path.pop_back();
                break;
            case Event::key: {
                pending_key = parsed.get<std::string>();
                auto& keys = frames.back().keys;
                if (!keys.insert(pending_key).second && rule && rule(path, pending_key)) {
                    throw RepeatedKey{pending_key};
                }
                break;
            }
            case Event::value: break;
        }
        return true;
    };

    try {
        const std::string marked = negative_zero_as_float(text);
        return nlohmann::json::parse(marked, callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const TooDeep&) {
        return std::unexpected(std::string(JSON_TOO_DEEP));
    } catch (const RepeatedKey& repeated) {
        return std::unexpected("duplicate field `" + repeated.key + "`");
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string describe_json_value(const nlohmann::json& value) { return describe(value); }
std::string describe_json_value(const nlohmann::ordered_json& value) { return describe(value); }

}  // namespace vyre
