/*
 * Reads the "create_vault" record from a JSON array, whose elements fill the six fields by
 * position, or from a JSON object, whose keys are matched against the same field list. Both forms
 * send each member through read_field, which picks its reader by the field's index in kFields.
 * That list therefore ties each key, position and field type together. Only the first four fields
 * are required: the hidden reserve stays 0 and the keyfile path stays empty when they are left
 * out.
 */
#include "app/commands/create_req.hpp"

#include <array>
#include <string_view>

#include "app/commands/command_args.hpp"

namespace vyre {
namespace {

// The order here is the array order and the index read_field switches on; reordering it changes
// both forms, and the `< 4` checks below rely on the required fields coming first.
constexpr std::array<std::string_view, 6> kFields = {"path",    "password",        "sizeMb",
                                                     "name",    "hiddenReserveMb", "keyfilePath"};

// Reads member `index` of the record from `value` into `req`; the error is the reason.
std::expected<void, std::string> read_field(CreateReq& req, std::size_t index, const Json& value) {
  auto take_text = [&](std::string& out) -> std::expected<void, std::string> {
    auto text = read_text_value(value);
    if (!text) return std::unexpected(text.error());
    out = std::move(*text);
    return {};
  };
  auto take_u64 = [&](std::uint64_t& out) -> std::expected<void, std::string> {
    auto number = read_unsigned_value(value, "u64");
    if (!number) return std::unexpected(number.error());
    out = *number;
    return {};
  };
  switch (index) {
    case 0: return take_text(req.path);
    case 1: {
      // The password is copied from the parsed value straight into a WipedText instead of going
      // through take_text.
      if (!value.is_string()) return std::unexpected(invalid_type_reason(value, "a string"));
      req.password = WipedText::copy_of(value.get_ref<const std::string&>());
      return {};
    }
    case 2: return take_u64(req.size_mb);
    case 3: return take_text(req.name);
    case 4: return take_u64(req.hidden_reserve_mb);
    // Index 5, keyfilePath: an explicit null clears it, so null and an absent key both mean no
    // keyfile.
    default: {
      if (value.is_null()) {
        req.keyfile_path.reset();
        return {};
      }
      std::string text;
      if (auto taken = take_text(text); !taken) return taken;
      req.keyfile_path = std::move(text);
      return {};
    }
  }
}

}  // namespace

std::expected<CreateReq, std::string> read_create_req(const Json& value) {
  CreateReq req;
  if (value.is_array()) {
    const std::size_t length = value.size();
    // Elements are read before the length is checked, so an element of the wrong type reports its
    // own error first; a valid 3-element array gets "invalid length 3, expected struct CreateReq
    // with 6 elements".
    for (std::size_t i = 0; i < length && i < kFields.size(); ++i) {
      if (auto read = read_field(req, i, value[i]); !read) return std::unexpected(read.error());
    }
    if (length < 4)
      return std::unexpected("invalid length " + std::to_string(length) +
                             ", expected struct CreateReq with 6 elements");
    if (length > kFields.size())
      return std::unexpected("invalid length " + std::to_string(length) +
                             ", expected fewer elements in array");
    return req;
  }
  if (!value.is_object()) return std::unexpected(invalid_type_reason(value, "struct CreateReq"));

  std::array<bool, kFields.size()> seen{};
  // Keys not in kFields match nothing and are ignored; the parser keeps repeated keys, which is
  // how `seen` can catch them.
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i]) continue;
      if (seen[i]) return std::unexpected("duplicate field `" + key + "`");
      seen[i] = true;
      if (auto read = read_field(req, i, member); !read) return std::unexpected(read.error());
    }
  }
  for (std::size_t i = 0; i < 4; ++i)
    if (!seen[i]) return std::unexpected("missing field `" + std::string(kFields[i]) + "`");
  return req;
}

}  // namespace vyre
