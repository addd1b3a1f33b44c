// Byte-exact JSON text helpers shared by the settings file and the audit log: the string escaper,
// a strict parser (no byte-order mark, no trailing text, repeated keys caught), UTF-8 checking and
// the value descriptions used in reader errors.
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyre {

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx, every
// other byte (0x7F and non-ASCII included) unchanged.
void append_json_string(std::string& out, std::string_view text);

bool is_valid_utf8(std::string_view text);

// Decides whether a repeated key matters: `path` names the containers from the root down to the
// object holding `key` (an object member by its key, an array element as "[]").
using RepeatedKeyRule = std::function<bool(std::span<const std::string> path, std::string_view key)>;

// Parses one JSON value surrounded only by blanks, tabs, CR and LF. A byte-order mark is refused,
// "-0" is read as floating point (it is not an integer), and a repeated key that `rule` marks as
// significant fails with "duplicate field `{key}`".
std::expected<nlohmann::json, std::string> parse_json_strictly(std::string_view text,
                                                               const RepeatedKeyRule& rule);

// How reader errors name a value: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& value);
std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace vyre
