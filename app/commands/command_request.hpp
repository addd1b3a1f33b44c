// CommandRequest: one call of the page (a command name, its arguments and the responder that
// answers it exactly once), and the JSON form the arguments take.
// Thread-safety: a request and its responder are owned by one thread at a time; the responder's
// callback is invoked on whichever thread answers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace vyre {

// Arguments keep their key order and, unlike a plain map, every occurrence of a repeated key,
// so records can refuse a key given twice.
using Json = nlohmann::ordered_json;

// Success: the answer as compact JSON text ("null" for none). Failure: the error text.
using CommandAnswer = std::expected<std::string, std::string>;

// The answer of a command that gives nothing back: JSON null.
inline CommandAnswer null_answer() { return std::string("null"); }

// Answers a request once. An answer after the first is ignored; a responder dropped without
// answering (a task that died) answers the background-failure text "task {id} was cancelled",
// with the number of the runtime task it was handed to.
class Responder {
 public:
  using Callback = std::move_only_function<void(CommandAnswer)>;

  Responder() = default;
  explicit Responder(Callback callback) : callback_(std::move(callback)) {}
  Responder(Responder&& other) noexcept : callback_(std::move(other.callback_)), task_id_(other.task_id_) {
    other.callback_ = nullptr;
  }
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void answer(CommandAnswer answer);
  void answer_json(std::string json) { answer(std::move(json)); }
  void fail(std::string text) { answer(std::unexpected(std::move(text))); }
  bool pending() const { return static_cast<bool>(callback_); }
  // The runtime's number of the task that answers through this responder.
  void set_task_id(std::uint64_t id) { task_id_ = id; }

 private:
  void answer_cancelled();

  Callback callback_;
  std::uint64_t task_id_ = 0;
};

// Overwrites the bytes of every text value inside `value` (nested ones too), keeping lengths.
void wipe_json_texts(Json& value);

// The arguments of a request: normally a JSON value (an object), or a raw byte body. They may
// carry passwords, so their texts are wiped before they are freed; moves hand them on intact.
struct CommandArgs {
  Json value = Json::object();
  bool raw_bytes = false;

  CommandArgs() = default;
  CommandArgs(Json json, bool bytes) : value(std::move(json)), raw_bytes(bytes) {}
  CommandArgs(CommandArgs&& other) noexcept = default;
  CommandArgs& operator=(CommandArgs&& other) noexcept {
    if (this != &other) {
      wipe_json_texts(value);
      value = std::move(other.value);
      raw_bytes = other.raw_bytes;
    }
    return *this;
  }
  CommandArgs(const CommandArgs&) = delete;
  CommandArgs& operator=(const CommandArgs&) = delete;
  ~CommandArgs() { wipe_json_texts(value); }
};

struct CommandRequest {
  std::string name;
  CommandArgs args;
  Responder responder;
};

// Parses JSON text as the arguments of a request, keeping repeated keys. "-0" is read as the
// float -0.0, never as the integer 0. Failure: the parser's message, or JSON_TOO_DEEP for
// nesting deeper than MAX_JSON_NESTING. The working copies it makes of the text are wiped.
std::expected<Json, std::string> parse_command_json(std::string_view text);

// Compact JSON text of a value (no whitespace; UTF-8 unescaped; invalid UTF-8 replaced, never
// thrown).
std::string to_compact_json(const Json& value);

}  // namespace vyre
