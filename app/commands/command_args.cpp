/*
 * Reads one typed argument of a command request from its JSON object and phrases every failure in
 * the page's wording. find_argument locates the member, refusing byte payloads and missing
 * required keys. A read_*_value reader checks the member's kind and returns a bare reason. extract
 * joins the two and wraps the reason with argument_error. The arg_* entry points differ only in
 * the reader and in the word naming the expected kind.
 */
#include "app/commands/command_args.hpp"

#include "app/commands/text_format.hpp"

namespace vyre {

std::string describe_argument_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    // The messages quote the value itself, for example boolean `true` or integer `-1`.
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float_shortest(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quote(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    // A discarded value and any kind not listed above are both described as "unit value".
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

std::string invalid_type_reason(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_argument_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value_reason(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_argument_value(found) + ", expected " + std::string(expected);
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  // The scan runs backwards, so the first match is the last entry for that key in the container's
  // order.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

std::expected<std::string, std::string> read_text_value(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_reason(value, "a string"));
  return value.get_ref<const std::string&>();
}

std::expected<bool, std::string> read_flag_value(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type_reason(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::uint64_t, std::string> read_unsigned_value(const Json& value,
                                                              std::string_view expected) {
  // A float such as 2.5 reaches the last return and is refused as a wrong type, not a wrong value.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // The parser keeps non-negative integers unsigned; "-0" arrives signed and, not being an
    // integer for the page's reader, is refused as the floating point it is.
    if (value.get<std::int64_t>() == 0)
      return std::unexpected(invalid_type_reason(Json(-0.0), expected));
    // A negative integer is of the right kind but out of range: -5 gives "invalid value: integer
    // `-5`, expected u64".
    return std::unexpected(invalid_value_reason(value, expected));
  }
  return std::unexpected(invalid_type_reason(value, expected));
}

std::expected<std::vector<std::string>, std::string> read_text_list_value(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type_reason(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_text_value(element);
    // The first bad element ends the read with that element's reason alone, no index: ["a", 1]
    // gives "invalid type: integer `1`, expected a string".
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

ArgResult find_argument(std::string_view command, const CommandArgs& args, std::string_view key,
                        bool optional) {
  // This is checked before the key lookup, so a bytes payload fails even for an optional argument.
  if (args.raw_bytes) {
    return std::unexpected(argument_error(
        command, key,
        "command " + std::string(command) + " expected a value for key " + std::string(key) +
            " but the IPC call used a bytes payload"));
  }
  const Json* member = find_member(args.value, key);
  // Only a required key that is absent is an error; a key present with a null value is returned as
  // a member, and the reader then judges it.
  if (!member && !optional) {
    return std::unexpected(argument_error(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  return member;
}

namespace {

// Errors from find_argument already carry the full text and pass through unchanged. Only the
// reader's bare reason is wrapped, so no message is wrapped twice.
template <class T, class Reader>
std::expected<T, std::string> extract(std::string_view command, const CommandArgs& args,
                                      std::string_view key, Reader read) {
  auto member = find_argument(command, args, key);
  if (!member) return std::unexpected(member.error());
  auto value = read(**member);
  if (!value) return std::unexpected(argument_error(command, key, value.error()));
  return std::move(*value);
}

}  // namespace

std::expected<std::string, std::string> arg_text(std::string_view command, const CommandArgs& args,
                                                 std::string_view key) {
  return extract<std::string>(command, args, key, read_text_value);
}

std::expected<WipedText, std::string> arg_secret_text(std::string_view command, const CommandArgs& args,
                                                      std::string_view key) {
  auto member = find_argument(command, args, key);
  if (!member) return std::unexpected(member.error());
  // The type check is done here instead of through read_text_value, so the secret is copied
  // straight from the JSON string into WipedText, with no std::string returned in between.
  if (!(*member)->is_string())
    return std::unexpected(argument_error(command, key, invalid_type_reason(**member, "a string")));
  return WipedText::copy_of((*member)->get_ref<const std::string&>());
}

std::expected<std::optional<std::string>, std::string> arg_optional_text(
    std::string_view command, const CommandArgs& args, std::string_view key) {
  auto member = find_argument(command, args, key, /*optional=*/true);
  if (!member) return std::unexpected(member.error());
  // A missing key and an explicit null both give an empty optional; any other non-string is still
  // an error.
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>();
  auto text = read_text_value(**member);
  if (!text) return std::unexpected(argument_error(command, key, text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<bool, std::string> arg_flag(std::string_view command, const CommandArgs& args,
                                          std::string_view key) {
  return extract<bool>(command, args, key, read_flag_value);
}

std::expected<std::uint64_t, std::string> arg_u64(std::string_view command,
                                                  const CommandArgs& args, std::string_view key) {
  return extract<std::uint64_t>(command, args, key,
                                [](const Json& v) { return read_unsigned_value(v, "u64"); });
}

std::expected<std::uint64_t, std::string> arg_size(std::string_view command,
                                                   const CommandArgs& args, std::string_view key) {
  // Same reader as arg_u64; only the word "usize" in the message differs.
  return extract<std::uint64_t>(command, args, key,
                                [](const Json& v) { return read_unsigned_value(v, "usize"); });
}

std::expected<std::vector<std::string>, std::string> arg_text_list(std::string_view command,
                                                                   const CommandArgs& args,
                                                                   std::string_view key) {
  return extract<std::vector<std::string>>(command, args, key, read_text_list_value);
}

}  // namespace vyre
