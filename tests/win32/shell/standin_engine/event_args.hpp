// The arguments of the web view's events but web resource requests: web messages with their
// additional objects, navigation starting, content loading, new windows, process failures and
// script dialogs.
// Thread-safety: the window's thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "deferral.hpp"
#include "dropped_files.hpp"
#include "engine_parts.hpp"

namespace standin {

// --- web messages ---------------------------------------------------------------------------

class MessageArgs final : public Object {
 public:
  // Without `objects` the arguments lack the newer interface, as an older engine's do.
  MessageArgs(std::wstring source, std::wstring json, std::optional<std::vector<std::wstring>> objects)
      : Object("web-message", interfaces(objects.has_value()), &table()), source_(std::move(source)),
        json_(std::move(json)) {
    // A collection is built whenever `objects` holds a value, even an empty list. Without one,
    // `objects_` stays unset until `get_objects` makes an empty collection on first use.
    if (objects) objects_ = Held<Collection>(new Collection(*objects));
  }

 private:
  // The base interface is always listed. The second, which carries `get_AdditionalObjects`, is
  // added only when `newer` is true. Both kinds of message still share the same table.
  static std::vector<InterfaceName> interfaces(bool newer) {
    std::vector<InterfaceName> names{STANDIN_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs)};
    if (newer) names.push_back(STANDIN_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs2));
    return names;
  }
  // The scenario is asked first for a failure registered under the member's name. If there is one,
  // it is returned and `out` is not touched, so a test can make this call fail on its own.
  static HRESULT STDMETHODCALLTYPE get_source(void* face, LPWSTR* out) {
    if (HRESULT failed = Scenario::get().failure("get_Source"); FAILED(failed)) return failed;
    return put_text(out, self_of<MessageArgs>(face)->source_);
  }
  // Follows the same order as `get_source`: the scenario's failure for "get_WebMessageAsJson" wins
  // over the stored text.
  static HRESULT STDMETHODCALLTYPE get_json(void* face, LPWSTR* out) {
    if (HRESULT failed = Scenario::get().failure("get_WebMessageAsJson"); FAILED(failed)) return failed;
    return put_text(out, self_of<MessageArgs>(face)->json_);
  }
  // There is no scenario failure hook here, unlike the other two text getters.
  static HRESULT STDMETHODCALLTYPE try_string(void* face, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The parse has exceptions turned off, so malformed JSON gives a discarded value rather than
    // throwing. That value is not a string, so it ends in E_INVALIDARG with `*out` already null.
    // For example, the JSON "\"hi\"" yields hi, while "{\"kind\":\"drop\"}" or "[1]" yields
    // E_INVALIDARG.
    const auto parsed = nlohmann::json::parse(utf8(self_of<MessageArgs>(face)->json_), nullptr, false);
    if (!parsed.is_string()) return E_INVALIDARG;
    return put_text(out, wide(parsed.get<std::string>()));
  }
  // The collection is created lazily and then kept. Every later call hands out the same
  // collection, so a handler sees the same object on repeated reads.
  static HRESULT STDMETHODCALLTYPE get_objects(void* face, ICoreWebView2ObjectCollectionView** out) {
    if (!out) return E_POINTER;
    auto* self = self_of<MessageArgs>(face);
    if (!self->objects_) self->objects_ = Held<Collection>(new Collection({}));
    *out = self->objects_->give<ICoreWebView2ObjectCollectionView>();
    return S_OK;
  }
  // One table per process, built on first use and shared by every `MessageArgs`. Slots not set
  // below keep whatever `refusing_vtable` put there. Per-message state is reached through
  // `self_of` on the `face` pointer, never through the table.
  static const ICoreWebView2WebMessageReceivedEventArgs2Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2WebMessageReceivedEventArgs2Vtbl>();
      set_slot(v.get_Source, &get_source);
      set_slot(v.get_WebMessageAsJson, &get_json);
      set_slot(v.TryGetWebMessageAsString, &try_string);
      set_slot(v.get_AdditionalObjects, &get_objects);
      return v;
    }();
    return vtable;
  }
  // The origin reported by `get_Source`, stored as given.
  std::wstring source_;
  // The raw JSON text. `get_json` returns it unchanged, and `try_string` parses it on each call.
  std::wstring json_;
  // Unset until either the constructor gets objects or `get_objects` is first called.
  Held<Collection> objects_;
};

// --- navigation, new windows, process failures, script dialogs ------------------------------

class NavigationArgs final : public Object {
 public:
  // All three interface versions are always listed. `IsRedirected` always answers FALSE, and
  // `NavigationId` always answers 1.
  NavigationArgs(std::wstring uri, bool user_initiated)
      : Object("navigation-starting",
               {STANDIN_INTERFACE(ICoreWebView2NavigationStartingEventArgs),
                STANDIN_INTERFACE(ICoreWebView2NavigationStartingEventArgs2),
                STANDIN_INTERFACE(ICoreWebView2NavigationStartingEventArgs3)},
               &table()),
        uri_(std::move(uri)), user_initiated_(user_initiated) {}
  // Holds the value last stored through `put_Cancel`. It is false if a handler never set it or if
  // every attempt was failed by the scenario.
  bool cancelled() const { return cancel_; }

 private:
  static HRESULT STDMETHODCALLTYPE get_uri(void* face, LPWSTR* out) { return put_text(out, self_of<NavigationArgs>(face)->uri_); }
  static HRESULT STDMETHODCALLTYPE get_user(void* face, BOOL* out) {
    return put_value<BOOL>(out, self_of<NavigationArgs>(face)->user_initiated_);
  }
  static HRESULT STDMETHODCALLTYPE get_redirected(void*, BOOL* out) { return put_value<BOOL>(out, FALSE); }
  static HRESULT STDMETHODCALLTYPE get_cancel(void* face, BOOL* out) { return put_value<BOOL>(out, self_of<NavigationArgs>(face)->cancel_); }
  // Any nonzero BOOL counts as cancel. When the scenario fails the call, `cancel_` keeps its
  // earlier value.
  static HRESULT STDMETHODCALLTYPE put_cancel(void* face, BOOL cancel) {
    if (HRESULT failed = Scenario::get().failure("put_Cancel"); FAILED(failed)) return failed;
    self_of<NavigationArgs>(face)->cancel_ = cancel != FALSE;
    return S_OK;
  }
  // This is a constant 1 for every navigation, not tied to the id that `ContentLoadingArgs` or
  // `NavigationCompletedArgs` are given.
  static HRESULT STDMETHODCALLTYPE get_id(void*, UINT64* out) { return put_value<UINT64>(out, 1); }
  static const ICoreWebView2NavigationStartingEventArgs3Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2NavigationStartingEventArgs3Vtbl>();
      set_slot(v.get_Uri, &get_uri);
      set_slot(v.get_IsUserInitiated, &get_user);
      set_slot(v.get_IsRedirected, &get_redirected);
      set_slot(v.get_Cancel, &get_cancel);
      set_slot(v.put_Cancel, &put_cancel);
      set_slot(v.get_NavigationId, &get_id);
      return v;
    }();
    return vtable;
  }
  // The URI returned by `get_Uri`.
  std::wstring uri_;
  // Fixed at construction and returned by `get_IsUserInitiated`.
  bool user_initiated_;
  // Starts false and changes only through `put_cancel`.
  bool cancel_ = false;
};

// A new document of the page: raised once its response is in, before any of its scripts run.
class ContentLoadingArgs final : public Object {
 public:
  // The navigation id is supplied by the caller and echoed back by `get_NavigationId`.
  // `IsErrorPage` always answers FALSE.
  explicit ContentLoadingArgs(UINT64 navigation)
      : Object("content-loading", {STANDIN_INTERFACE(ICoreWebView2ContentLoadingEventArgs)}, &table()),
        navigation_(navigation) {}

 private:
  static HRESULT STDMETHODCALLTYPE get_error_page(void*, BOOL* out) { return put_value<BOOL>(out, FALSE); }
  static HRESULT STDMETHODCALLTYPE get_id(void* face, UINT64* out) {
    return put_value<UINT64>(out, self_of<ContentLoadingArgs>(face)->navigation_);
  }
  static const ICoreWebView2ContentLoadingEventArgsVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2ContentLoadingEventArgsVtbl>();
      set_slot(v.get_IsErrorPage, &get_error_page);
      set_slot(v.get_NavigationId, &get_id);
      return v;
    }();
    return vtable;
  }
  // The value returned by `get_NavigationId`, unchanged after construction.
  UINT64 navigation_;
};

// A navigation of the page that has ended, with its document shown.
class NavigationCompletedArgs final : public Object {
 public:
  // Always reports success with an unknown web error status. Only the navigation id varies between
  // instances.
  explicit NavigationCompletedArgs(UINT64 navigation)
      : Object("navigation-completed", {STANDIN_INTERFACE(ICoreWebView2NavigationCompletedEventArgs)}, &table()),
        navigation_(navigation) {}

 private:
  static HRESULT STDMETHODCALLTYPE get_success(void*, BOOL* out) { return put_value<BOOL>(out, TRUE); }
  static HRESULT STDMETHODCALLTYPE get_status(void*, COREWEBVIEW2_WEB_ERROR_STATUS* out) {
    return put_value(out, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  }
  static HRESULT STDMETHODCALLTYPE get_id(void* face, UINT64* out) {
    return put_value<UINT64>(out, self_of<NavigationCompletedArgs>(face)->navigation_);
  }
  static const ICoreWebView2NavigationCompletedEventArgsVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2NavigationCompletedEventArgsVtbl>();
      set_slot(v.get_IsSuccess, &get_success);
      set_slot(v.get_WebErrorStatus, &get_status);
      set_slot(v.get_NavigationId, &get_id);
      return v;
    }();
    return vtable;
  }
  // The value returned by `get_NavigationId`, unchanged after construction.
  UINT64 navigation_;
};

// Deferral requests go to `DeferrableArgs::defer`, as in `DialogArgs`. `IsUserInitiated` always
// answers TRUE, and `Name` is always empty.
class NewWindowArgs final : public DeferrableArgs {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : DeferrableArgs("new-window-requested",
                       {STANDIN_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs),
                        STANDIN_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs2),
                        STANDIN_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs3)},
                       &table()),
        uri_(std::move(uri)) {}
  // Holds the value last stored through `put_Handled`, false by default or when every attempt was
  // failed by the scenario.
  bool handled() const { return handled_; }
  // True when `new_window_` converts to true, which depends on what the handler passed to
  // `put_NewWindow`.
  bool window_given() const { return static_cast<bool>(new_window_); }

 private:
  static HRESULT STDMETHODCALLTYPE get_uri(void* face, LPWSTR* out) { return put_text(out, self_of<NewWindowArgs>(face)->uri_); }
  // Each call replaces the window held before. There is no scenario failure hook here, so this
  // setter always returns S_OK.
  static HRESULT STDMETHODCALLTYPE put_window(void* face, ICoreWebView2* window) {
    self_of<NewWindowArgs>(face)->new_window_ = Unknown(window);
    return S_OK;
  }
  // The scenario failure is checked before storing, so a failed call leaves `handled_` as it was.
  // Any nonzero BOOL counts as handled.
  static HRESULT STDMETHODCALLTYPE put_handled(void* face, BOOL handled) {
    if (HRESULT failed = Scenario::get().failure("put_Handled"); FAILED(failed)) return failed;
    self_of<NewWindowArgs>(face)->handled_ = handled != FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_handled(void* face, BOOL* out) { return put_value<BOOL>(out, self_of<NewWindowArgs>(face)->handled_); }
  static HRESULT STDMETHODCALLTYPE get_user(void*, BOOL* out) { return put_value<BOOL>(out, TRUE); }
  static HRESULT STDMETHODCALLTYPE get_deferral(void* face, ICoreWebView2Deferral** out) {
    return self_of<NewWindowArgs>(face)->defer(out);
  }
  static HRESULT STDMETHODCALLTYPE get_name(void*, LPWSTR* out) { return put_text(out, L""); }
  static const ICoreWebView2NewWindowRequestedEventArgs3Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2NewWindowRequestedEventArgs3Vtbl>();
      set_slot(v.get_Uri, &get_uri);
      set_slot(v.put_NewWindow, &put_window);
      set_slot(v.put_Handled, &put_handled);
      set_slot(v.get_Handled, &get_handled);
      set_slot(v.get_IsUserInitiated, &get_user);
      set_slot(v.GetDeferral, &get_deferral);
      set_slot(v.get_Name, &get_name);
      return v;
    }();
    return vtable;
  }
  // The URI returned by `get_Uri`.
  std::wstring uri_;
  // Starts false and changes only through `put_handled`.
  bool handled_ = false;
  // The window last given through `put_window`. It is read back only as a bool, through
  // `window_given`.
  Unknown new_window_;
};

// `ProcessFailedKind` comes from the constructor. `Reason` is always crashed, `ExitCode` is always
// 1, and `ProcessDescription` is always empty.
class ProcessFailedArgs final : public Object {
 public:
  // An empty kind cannot be read.
  explicit ProcessFailedArgs(std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> kind)
      : Object("process-failed",
               {STANDIN_INTERFACE(ICoreWebView2ProcessFailedEventArgs),
                STANDIN_INTERFACE(ICoreWebView2ProcessFailedEventArgs2),
                STANDIN_INTERFACE(ICoreWebView2ProcessFailedEventArgs3)},
               &table()),
        kind_(kind) {}

 private:
  // An empty `kind_` returns E_FAIL without writing to `out`. The `process-failed unreadable` step
  // uses this to make the kind unreadable.
  static HRESULT STDMETHODCALLTYPE get_kind(void* face, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
    auto& kind = self_of<ProcessFailedArgs>(face)->kind_;
    if (!kind) return E_FAIL;
    return put_value(out, *kind);
  }
  static HRESULT STDMETHODCALLTYPE get_reason(void*, COREWEBVIEW2_PROCESS_FAILED_REASON* out) {
    return put_value(out, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
  }
  static HRESULT STDMETHODCALLTYPE get_exit_code(void*, int* out) { return put_value(out, 1); }
  static HRESULT STDMETHODCALLTYPE get_description(void*, LPWSTR* out) { return put_text(out, L""); }
  static const ICoreWebView2ProcessFailedEventArgs3Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2ProcessFailedEventArgs3Vtbl>();
      set_slot(v.get_ProcessFailedKind, &get_kind);
      set_slot(v.get_Reason, &get_reason);
      set_slot(v.get_ExitCode, &get_exit_code);
      set_slot(v.get_ProcessDescription, &get_description);
      return v;
    }();
    return vtable;
  }
  // Empty means `get_kind` fails. Otherwise the value is returned as given, with no range check.
  std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> kind_;
};

// Getters and `Accept` consult the late-call checks of `DeferrableArgs`. `GetDeferral` shares
// `defer` with `NewWindowArgs`.
class DialogArgs final : public DeferrableArgs {
 public:
  DialogArgs(std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message)
      : DeferrableArgs("script-dialog", {STANDIN_INTERFACE(ICoreWebView2ScriptDialogOpeningEventArgs)}, &table()),
        uri_(std::move(uri)), kind_(kind), message_(std::move(message)) {}
  // True once a call to `Accept` has passed the `after_close` check. The flag is never reset.
  bool accepted() const { return accepted_; }

 private:
  // The getters answer also once the web view is closed, but the call is logged as late.
  static HRESULT STDMETHODCALLTYPE get_uri(void* face, LPWSTR* out) {
    self_of<DialogArgs>(face)->note_late_call("get_Uri");
    return put_text(out, self_of<DialogArgs>(face)->uri_);
  }
  static HRESULT STDMETHODCALLTYPE get_kind(void* face, COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) {
    self_of<DialogArgs>(face)->note_late_call("get_Kind");
    return put_value(out, self_of<DialogArgs>(face)->kind_);
  }
  static HRESULT STDMETHODCALLTYPE get_message(void* face, LPWSTR* out) {
    self_of<DialogArgs>(face)->note_late_call("get_Message");
    return put_text(out, self_of<DialogArgs>(face)->message_);
  }
  // Unlike the getters, which ignore `note_late_call`, `Accept` returns any failure from
  // `after_close`. In that case it leaves `accepted_` false.
  static HRESULT STDMETHODCALLTYPE accept(void* face) {
    if (HRESULT closed = self_of<DialogArgs>(face)->after_close("Accept"); FAILED(closed)) return closed;
    self_of<DialogArgs>(face)->accepted_ = true;
    return S_OK;
  }
  // The default text is always empty, for every kind of dialog, prompt included.
  static HRESULT STDMETHODCALLTYPE get_default(void* face, LPWSTR* out) {
    self_of<DialogArgs>(face)->note_late_call("get_DefaultText");
    return put_text(out, L"");
  }
  static HRESULT STDMETHODCALLTYPE get_deferral(void* face, ICoreWebView2Deferral** out) {
    return self_of<DialogArgs>(face)->defer(out);
  }
  static const ICoreWebView2ScriptDialogOpeningEventArgsVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>();
      set_slot(v.get_Uri, &get_uri);
      set_slot(v.get_Kind, &get_kind);
      set_slot(v.get_Message, &get_message);
      set_slot(v.Accept, &accept);
      set_slot(v.get_DefaultText, &get_default);
      set_slot(v.GetDeferral, &get_deferral);
      return v;
    }();
    return vtable;
  }
  // The URI returned by `get_Uri`.
  std::wstring uri_;
  // The dialog kind returned by `get_Kind`, fixed at construction.
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  // The message text returned by `get_Message`.
  std::wstring message_;
  // Set only by `accept`, and read through `accepted`.
  bool accepted_ = false;
};

}  // namespace standin
