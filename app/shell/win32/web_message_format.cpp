/*
 * Turns the page's JSON messages into a PageRequest or PageDrop, and builds the host's reply and
 * event messages as JSON text. parse_page_message checks the shape in a fixed order: an object,
 * then a "kind" key, then an unsigned "id", then string "cmd" and "args". An error carries the id
 * only once that id has been read, so only then can the caller answer that request. Events and
 * failed replies go through to_json_text; a successful reply splices its value in as text.
 */
#include "app/shell/win32/web_message_format.hpp"

namespace vyre {
namespace {

std::string to_json_text(const nlohmann::json& value) {
  // Compact output (-1 indent); the replace handler puts U+FFFD in place of invalid UTF-8 in
  // strings instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<PageMessage, PageMessageError> parse_page_message(std::string_view json) {
  // With exceptions off, bad text parses to a discarded value, which is no object, so the next
  // line rejects it without a throw.
  nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object()) return std::unexpected(PageMessageError{{}, "malformed request"});
  // Any "kind" decides alone: "drop" wins even beside an id and cmd, and every other kind fails
  // with no id to answer.
  if (auto kind = message.find("kind"); kind != message.end()) {
    if (*kind == "drop") return PageDrop{};
    return std::unexpected(PageMessageError{{}, "malformed request"});
  }
  auto id = message.find("id");
  // A negative or fractional id such as -1 or 2.5 fails here, so that error has no id either.
  if (id == message.end() || !id->is_number_unsigned()) {
    return std::unexpected(PageMessageError{{}, "malformed request"});
  }
  const std::uint64_t request_id = id->get<std::uint64_t>();
  auto cmd = message.find("cmd");
  auto args = message.find("args");
  if (cmd == message.end() || !cmd->is_string() || args == message.end() || !args->is_string()) {
    return std::unexpected(PageMessageError{request_id, "malformed request"});
  }
  // Moved, not copied: the arguments' only copy leaves with the request.
  return PageRequest{.id = request_id,
                     .cmd = std::move(cmd->get_ref<std::string&>()),
                     .args = std::move(args->get_ref<std::string&>())};
}

std::string reply_message(std::uint64_t id, const CommandAnswer& answer) {
  if (answer) {
    // The command's answer is already JSON text; it goes in as it is.
    return R"({"kind":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"value":)" + *answer + "}";
  }
  // A failure's text is escaped by nlohmann here, unlike the raw success value above.
  return to_json_text({{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", answer.error()}});
}

std::string event_message(std::string_view event, const nlohmann::json& payload) {
  return to_json_text({{"kind", "event"}, {"event", event}, {"payload", payload}});
}

}  // namespace vyre
