#include "app/commands/command_request.hpp"

#include <vector>

#include "app/commands/task_runtime.hpp"
#include "app/json_text.hpp"
#include "core/crypto.hpp"

namespace vyre {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    answer_cancelled();
    callback_ = std::move(other.callback_);
    other.callback_ = nullptr;
    task_id_ = other.task_id_;
  }
  return *this;
}

Responder::~Responder() { answer_cancelled(); }

void Responder::answer_cancelled() {
  if (!callback_) return;
  try {
    fail(std::string(BACKGROUND_FAILURE_PREFIX) + describe_task_cancelled(task_id_));
  } catch (...) {
  }
}

void Responder::answer(CommandAnswer answer) {
  if (!callback_) return;
  auto callback = std::move(callback_);
  callback_ = nullptr;
  callback(std::move(answer));
}

namespace {

// Builds the value from parser events. An object member whose key was seen before in the same
// object is appended as a second member instead of overwriting the first.
class DuplicateKeepingBuilder : public nlohmann::json_sax<Json> {
 public:
  Json result;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    members.push_back({std::move(k), Json()});
    pending_ = &members.back().second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  Json* slot() {
    if (stack_.empty()) return &result;
    Json* top = stack_.back();
    if (top->is_array()) {
      top->get_ref<Json::array_t&>().emplace_back();
      return &top->get_ref<Json::array_t&>().back();
    }
    return pending_;
  }
  bool put(Json v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Json v) {
    // Refused before it is built: copying, writing or freeing a value nested this deep walks
    // it recursively and could exhaust the stack.
    if (stack_.size() >= MAX_JSON_NESTING) {
      error = JSON_TOO_DEEP;
      return false;
    }
    Json* target = slot();
    *target = std::move(v);
    stack_.push_back(target);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
};

// The parser's copy of the text and a value it gave up on, wiped on every way out.
struct ParseScratch {
  std::string marked;
  DuplicateKeepingBuilder builder;
  ~ParseScratch() {
    secure_wipe(marked.data(), marked.size());
    wipe_json_texts(builder.result);
  }
};

}  // namespace

void wipe_json_texts(Json& value) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      auto& text = next->get_ref<std::string&>();
      secure_wipe(text.data(), text.size());
    } else if (next->is_object()) {
      for (auto& member : next->get_ref<Json::object_t&>()) pending.push_back(&member.second);
    } else if (next->is_array()) {
      for (auto& element : next->get_ref<Json::array_t&>()) pending.push_back(&element);
    }
  }
}

std::expected<Json, std::string> parse_command_json(std::string_view text) {
  ParseScratch scratch;
  bool ok = false;
  try {
    // "-0" is no integer here either: the same rule as for the settings file.
    scratch.marked = negative_zero_as_float(text);
    ok = Json::sax_parse(scratch.marked, &scratch.builder);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok)
    return std::unexpected(scratch.builder.error.empty() ? std::string("invalid JSON") : scratch.builder.error);
  return std::move(scratch.builder.result);
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vyre
