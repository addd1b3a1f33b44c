// Byte-exact JSON text helpers shared by the settings file and the audit log: the string escaper,
// a strict parser (no byte-order mark, no trailing text, repeated keys caught), UTF-8 checking and
// the value descriptions used in reader errors.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyre {

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx, every
// other byte (0x7F and non-ASCII included) unchanged.
void append_json_string(std::string& out, std::string_view text);

bool is_valid_utf8(std::string_view text);

// The deepest nesting of arrays and objects any reader here accepts. Nothing the application
// reads comes near it; a value nested deeper (built to exhaust the stack of code that walks it)
// is refused with JSON_TOO_DEEP.
inline constexpr std::size_t MAX_JSON_NESTING = 128;
inline constexpr std::string_view JSON_TOO_DEEP = "JSON nested more than 128 levels deep";

// The text with every "-0" outside strings written as "-0.0": nlohmann reads a bare "-0" as the
// integer 0, while it is no integer (a reader refuses it where an integer is wanted).
std::string negative_zero_as_float(std::string_view text);

// Decides whether a repeated key matters: `path` names the containers from the root down to the
// object holding `key` (an object member by its key, an array element as "[]").
using RepeatedKeyRule = std::function<bool(std::span<const std::string> path, std::string_view key)>;

// Parses one JSON value surrounded only by blanks, tabs, CR and LF. A byte-order mark is refused,
// "-0" is read as floating point (it is not an integer), a repeated key that `rule` marks as
// significant fails with "duplicate field `{key}`", and nesting deeper than MAX_JSON_NESTING
// fails with JSON_TOO_DEEP.
std::expected<nlohmann::json, std::string> parse_json_strictly(std::string_view text,
                                                               const RepeatedKeyRule& rule);

// parse_json_strictly for readers that only skip what fails: the same rules, nothing for a
// value that breaks them, and no exception thrown on the way, so a bad input costs no more than
// a good one.
std::optional<nlohmann::json> parse_json_strictly_or_none(std::string_view text, const RepeatedKeyRule& rule);

// How reader errors name a value: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& value);
std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace vyre
