// The bridge's messages over WebView2's one-way web messages (the page's side is in
// page_bridge_script.hpp). The page posts {"id", "cmd", "args": JSON text} for a request and
// {"kind": "drop"} (with the dropped files as additional objects) for a drop; the host posts
// {"kind": "reply", "id", "ok": true, "value"} or {"kind": "reply", "id", "ok": false, "error"}
// and {"kind": "event", "event", "payload"}, in the order of its main-thread queue.
// Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/commands/command_request.hpp"

namespace vyre {

struct PageRequest {
  std::uint64_t id;
  std::string cmd;
  std::string args;  // JSON text; may hold a password: the caller wipes it (WipedText)
};

struct PageDrop {};

using PageMessage = std::variant<PageRequest, PageDrop>;

struct PageMessageError {
  std::optional<std::uint64_t> id;  // the request to answer with the error, when it has one
  std::string text;
};

// Reads one message of the page, given as the JSON text WebView2 hands over.
std::expected<PageMessage, PageMessageError> parse_page_message(std::string_view json);

// The reply to request `id`: an answer is the command's JSON text, a failure its plain text.
std::string reply_message(std::uint64_t id, const CommandAnswer& answer);

std::string event_message(std::string_view event, const nlohmann::json& payload);

}  // namespace vyre
