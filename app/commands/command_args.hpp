// Argument extraction for the commands: one call per argument, by key and kind, with the
// argument-error text the page shows ("invalid args `{key}` for command `{command}`: {reason}").
// Thread-safety: pure functions over the request's arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_request.hpp"
#include "app/commands/wiped_text.hpp"

namespace vyre {

// The reader's description of a JSON value inside an error: null, boolean `true`,
// integer `-1`, floating point `2.5`, string "a", sequence, map.
std::string describe_argument_value(const Json& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type_reason(const Json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value_reason(const Json& found, std::string_view expected);

// "invalid args `{key}` for command `{command}`: {reason}".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The member with this key (the last one when repeated), or nullptr. A non-object has none.
const Json* find_member(const Json& object, std::string_view key);

// Readers of one JSON value; the error is the reason only.
std::expected<std::string, std::string> read_text_value(const Json& value);
std::expected<bool, std::string> read_flag_value(const Json& value);
std::expected<std::uint64_t, std::string> read_unsigned_value(const Json& value,
                                                              std::string_view expected);
std::expected<std::vector<std::string>, std::string> read_text_list_value(const Json& value);

// Extraction of one argument of a request; the error is the full argument-error text.
using ArgResult = std::expected<const Json*, std::string>;
// The member, or the missing-key / bytes-payload error. With `optional`, a missing key gives
// nullptr instead of an error.
ArgResult find_argument(std::string_view command, const CommandArgs& args, std::string_view key,
                        bool optional = false);

std::expected<std::string, std::string> arg_text(std::string_view command, const CommandArgs& args,
                                                 std::string_view key);
// A text argument that is a secret (a password): read straight into a holder that wipes it.
std::expected<WipedText, std::string> arg_secret_text(std::string_view command, const CommandArgs& args,
                                                      std::string_view key);
std::expected<std::optional<std::string>, std::string> arg_optional_text(
    std::string_view command, const CommandArgs& args, std::string_view key);
std::expected<bool, std::string> arg_flag(std::string_view command, const CommandArgs& args,
                                          std::string_view key);
std::expected<std::uint64_t, std::string> arg_u64(std::string_view command,
                                                  const CommandArgs& args, std::string_view key);
std::expected<std::uint64_t, std::string> arg_size(std::string_view command,
                                                   const CommandArgs& args, std::string_view key);
std::expected<std::vector<std::string>, std::string> arg_text_list(std::string_view command,
                                                                   const CommandArgs& args,
                                                                   std::string_view key);

}  // namespace vyre
