/*
 * Checks and writes JSON text byte by byte, and reads it strictly through nlohmann::json. A strict
 * parse refuses a leading byte-order mark and rewrites bare "-0" with negative_zero_as_float. It
 * then parses with a callback that hands every parser event to a StrictRules, which tracks nesting
 * depth and the keys seen in each object. parse_json_strictly throws a private exception out of
 * the callback when a rule breaks and turns it into an error text. parse_json_strictly_or_none
 * lets the callback refuse events instead and asks the rules afterwards. describe serves both JSON
 * flavours for error texts.
 */
#include "app/json_text.hpp"

#include <cstdio>
#include <optional>
#include <set>
#include <vector>

namespace vyre {
namespace {

// Thrown from the parse callback to carry the repeated key past the parser to
// parse_json_strictly's catch.
struct RepeatedKey {
    std::string key;
};

struct TooDeep {};

}  // namespace

// Copies byte by byte. Outside strings, a "-0" not followed by '.', 'e', 'E' or a digit gets "0.0"
// in place of its '0'. Example: [-0,-0.5,"-0"] becomes [-0.0,-0.5,"-0"].
std::string negative_zero_as_float(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out.push_back(c);
        if (in_string) {
            // Tracks escapes so that an escaped quote inside a string does not end it, and text
            // after it is still left alone.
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
                // Skips the original '0', since the appended "0.0" after the copied '-' already
                // stands for it.
                ++i;
            }
        }
    }
    return out;
}

namespace {

// Shared by both overloads. A string is dumped with invalid UTF-8 replaced rather than throwing.
// Any other type, such as binary or discarded, falls to "value".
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

// Walks each sequence. The lead byte gives its length and the smallest code point it may encode,
// and every continuation byte must be 10xxxxxx. The decoded value must not be overlong, above
// U+10FFFF or a surrogate. Example: C0 80 decodes to 0, which is below 0x80, so it is refused.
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
        // A sequence cut short by the end of the text is refused.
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

namespace {

// The strict reader's own rules over the parser's events: the nesting bound and the repeated
// keys `rule` marks as significant. Once a rule is broken every later event is refused, so the
// parse builds nothing more.
class StrictRules {
public:
    explicit StrictRules(const RepeatedKeyRule& rule) : rule_(rule) {}

    bool too_deep() const { return too_deep_; }
    const std::optional<std::string>& repeated_key() const { return repeated_key_; }
    bool broken() const { return too_deep_ || repeated_key_.has_value(); }

    // False once the value breaks a rule.
    bool allow(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
        if (broken()) return false;
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                // frames_ counts the open containers, so the 129th nested opening fails.
                if (frames_.size() >= MAX_JSON_NESTING) {
                    too_deep_ = true;
                    return false;
                }
                // The root pushes no path entry. A nested container is named by the key just read
                // when its parent is an object, and by "[]" otherwise.
                if (!frames_.empty()) path_.push_back(frames_.back().is_object ? pending_key_ : "[]");
                frames_.push_back(Frame{event == Event::object_start, {}});
                break;
            case Event::object_end:
            case Event::array_end:
                frames_.pop_back();
                if (!path_.empty()) path_.pop_back();
                break;
            case Event::key: {
                pending_key_ = parsed.get<std::string>();
                auto& keys = frames_.back().keys;
                // Only a second sighting of a key in the same object asks the rule, and an empty
                // rule ignores every repeat. Example: {"a":{"b":1,"b":2}} calls the rule with path
                // ["a"] and key "b".
                if (!keys.insert(pending_key_).second && rule_ && rule_(path_, pending_key_)) {
                    repeated_key_ = pending_key_;
                    return false;
                }
                break;
            }
            case Event::value: break;
        }
        return true;
    }

private:
    struct Frame {
        bool is_object;
        std::set<std::string> keys;
    };
    // Held by reference, so a StrictRules must not outlive the rule it was given; both parse
    // functions keep it local.
    const RepeatedKeyRule& rule_;
    std::vector<Frame> frames_;
    std::vector<std::string> path_;  // path_[i] names frames_[i + 1] within frames_[i]
    std::string pending_key_;
    bool too_deep_ = false;
    std::optional<std::string> repeated_key_;
};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_strictly(std::string_view text,
                                                               const RepeatedKeyRule& rule) {
    if (text.starts_with(BYTE_ORDER_MARK)) return std::unexpected("expected value at line 1 column 1");
    StrictRules rules(rule);
    // A refusal becomes an exception, of a kind chosen by which rule broke, so the parse stops at
    // once.
    auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (rules.allow(event, parsed)) return true;
        if (rules.too_deep()) throw TooDeep{};
        throw RepeatedKey{*rules.repeated_key()};
    };

    try {
        // The parser sees the rewritten text, so a column in its error messages counts two extra
        // characters for each earlier "-0" on that line.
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

std::optional<nlohmann::json> parse_json_strictly_or_none(std::string_view text, const RepeatedKeyRule& rule) {
    if (text.starts_with(BYTE_ORDER_MARK)) return std::nullopt;
    StrictRules rules(rule);
    auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        return rules.allow(event, parsed);
    };
    const std::string marked = negative_zero_as_float(text);
    nlohmann::json value =
        nlohmann::json::parse(marked, callback, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    // The rules are asked as well as the result, so a broken rule yields nothing whatever the
    // parser kept.
    if (rules.broken() || value.is_discarded()) return std::nullopt;
    return value;
}

std::string describe_json_value(const nlohmann::json& value) { return describe(value); }
std::string describe_json_value(const nlohmann::ordered_json& value) { return describe(value); }

}  // namespace vyre
