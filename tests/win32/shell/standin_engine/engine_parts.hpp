// What the stand-in engine's objects share: the helpers that hand values out as the engine
// does, the Part every engine object with events and flags is made of, and the Page, which
// holds the newest environment, controller and web view and where the scenario's steps are.
// Thread-safety: the window's thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com_object.hpp"
#include "engine_drop_target.hpp"
#include "standin.hpp"

namespace standin {

// A compile-time name, for the slots of one shape that differ only in the property or event.
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

HRESULT put_text(LPWSTR* out, std::wstring_view text);

template <typename T>
HRESULT put_value(T* out, T value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

std::string hex(const std::vector<std::uint8_t>& bytes);

// "*" matches any run of characters, as in the engine's filters.
bool matches(std::wstring_view pattern, std::wstring_view text);

// Calls a handler's Invoke (the slot after IUnknown's three) with two arguments.
template <typename A, typename B>
void invoke(const Unknown& handler, A a, B b) {
  const HandlerRunning running;
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(void*, A, B);
  void* const* vtable = *handler.as<void* const*>();
  reinterpret_cast<Invoke>(vtable[3])(handler.as<void>(), a, b);
}

// --- the parts every engine object shares: events and flags -------------------------------

class Part : public Object {
 public:
  using Object::Object;

  void add_handler(const std::string& event, Unknown handler, EventRegistrationToken* token) {
    token->value = ++last_token_;
    handlers_[event].emplace_back(token->value, std::move(handler));
  }
  void remove_handler(const std::string& event, EventRegistrationToken token) {
    auto& list = handlers_[event];
    std::erase_if(list, [&](const auto& entry) { return entry.first == token.value; });
  }
  void drop_handlers() { handlers_.clear(); }
  // Every handler of `event`, each kept alive through its call.
  void raise(const std::string& event, void* args) {
    const auto list = handlers_[event];
    for (const auto& [token, handler] : list) invoke(handler, face(), args);
  }
  std::size_t handler_count(const std::string& event) { return handlers_[event].size(); }

  // Once closed (by the program, or by its browser process exiting), "all methods fail" (the
  // controller's documentation): each call is refused, and the log says it was made: as
  // "called-after-close" once the program closed the object, "called-after-browser-exit" once
  // the program was told of the browser's exit (ProcessFailed), and as
  // "called-before-browser-exit-reported" in between, when the program could not know yet.
  virtual bool closed() const { return false; }
  virtual bool closed_by_program() const { return closed(); }
  // Whether the program has been told that the browser process exited under this object.
  virtual bool browser_exit_reported() const { return false; }
  HRESULT after_close(std::string_view method) const {
    return note_late_call(method) ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  // Logs a call made on the object once closed, as after_close does, for a call that still
  // answers (the getters of an event's arguments); whether it was closed.
  bool note_late_call(std::string_view method) const {
    if (!closed()) return false;
    log((closed_by_program()       ? "called-after-close "
         : browser_exit_reported() ? "called-after-browser-exit "
                                   : "called-before-browser-exit-reported ") +
        std::string(method));
    return true;
  }

  std::map<std::string, BOOL> flags;

 private:
  std::map<std::string, std::vector<std::pair<std::int64_t, Unknown>>> handlers_;
  std::int64_t last_token_ = 0;
};

template <Name event>
HRESULT STDMETHODCALLTYPE add_event(void* face, void* handler, EventRegistrationToken* token) {
  const std::string name = event.text;
  if (HRESULT closed = static_cast<Part*>(self_of<Object>(face))->after_close("add_" + name); FAILED(closed)) {
    return closed;
  }
  if (HRESULT failed = Scenario::get().failure("add_" + name); FAILED(failed)) return failed;
  if (!handler || !token) return E_INVALIDARG;
  log(std::string("registered ") + self_of<Object>(face)->kind() + " " + name);
  static_cast<Part*>(self_of<Object>(face))->add_handler(name, Unknown(handler), token);
  return S_OK;
}

template <Name event>
HRESULT STDMETHODCALLTYPE remove_event(void* face, EventRegistrationToken token) {
  log(std::string("unregistered ") + self_of<Object>(face)->kind() + " " + event.text);
  static_cast<Part*>(self_of<Object>(face))->remove_handler(event.text, token);
  return S_OK;
}

#define STANDIN_EVENT(vtable, event)                                  \
  set_slot_unchecked((vtable).add_##event, &add_event<#event>);       \
  set_slot_unchecked((vtable).remove_##event, &remove_event<#event>)

// Flags the engine starts with off; every other one starts on.
bool flag_default(std::string_view name);

template <Name property>
HRESULT STDMETHODCALLTYPE get_flag(void* face, BOOL* value) {
  if (!value) return E_POINTER;
  auto& flags = static_cast<Part*>(self_of<Object>(face))->flags;
  auto found = flags.find(property.text);
  *value = found != flags.end() ? found->second : flag_default(property.text);
  return S_OK;
}

template <Name property>
HRESULT STDMETHODCALLTYPE put_flag(void* face, BOOL value) {
  const std::string name = property.text;
  if (HRESULT closed = static_cast<Part*>(self_of<Object>(face))->after_close("put_" + name); FAILED(closed)) {
    return closed;
  }
  if (HRESULT failed = Scenario::get().failure("put_" + name); FAILED(failed)) return failed;
  log(std::string(self_of<Object>(face)->kind()) + " " + name + " " + (value ? "1" : "0"));
  static_cast<Part*>(self_of<Object>(face))->flags[name] = value ? TRUE : FALSE;
  return S_OK;
}

#define STANDIN_FLAG(vtable, property)                     \
  set_slot((vtable).get_##property, &get_flag<#property>); \
  set_slot((vtable).put_##property, &put_flag<#property>)

// --- what the page is doing ----------------------------------------------------------------

class Environment;
class Controller;
class WebView;

// What the page is doing: the newest environment, controller and web view, whether a
// document is shown, and where the scenario's steps are.
struct Page {
  Held<Environment> environment;
  Held<Controller> pending_controller;
  Held<WebView> view;
  HWND view_window = nullptr;  // the newest controller's own window
  EngineDropTarget* view_drop_target = nullptr;  // the engine's target on it, while the controller is open
  bool ready = false;
  std::size_t next_step = 0;
  bool step_posted = false;
  std::string awaiting;
  std::vector<std::string> posted;
  HWND closing_dialog = nullptr;  // the steps wait until it has gone
  bool close_dialog_at_next_controller = false;  // close-dialog-at-next-controller
  bool script_held = false;  // hold-script-added has held its completion
  std::vector<std::pair<const WebView*, std::function<void()>>> held_script_completions;
  unsigned renderer_exits = 0;  // at loads, for renderer-exits-on-load
};

Page& page();

// Runs later the held script completions of the web views `which` picks.
void release_held_script_completions(const std::function<bool(const WebView*)>& which);

// Runs the scenario's next step later, once the page is ready and nothing is awaited.
void continue_steps();

// Presses OK in the dialog box the program shows now, and has the steps wait until it has gone;
// false when the program shows none.
bool close_program_dialog();

// A controller's creation has just been completed with the controller: presses OK in the
// program's box when the scenario asked for that (close-dialog-at-next-controller).
void controller_made();

}  // namespace standin
