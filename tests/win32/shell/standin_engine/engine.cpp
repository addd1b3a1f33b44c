// The stand-in engine: environment, controller, web view, settings, profile, web resource
// requests and responses, web messages with their additional objects, navigation, new window,
// process failure and script dialog events, deferrals. Like the engine, it completes a call
// and raises an event from the window's thread after the call that started it has returned.
#include <algorithm>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "com_object.hpp"
#include "standin.hpp"

namespace standin {
namespace {

// A compile-time name, for the slots of one shape that differ only in the property or event.
template <std::size_t N>
struct Name {
  // Holds the literal's characters with its terminating null, so text can be used wherever a C
  // string is wanted; a Name built from "Navigate" has N of 9.
  char text[N];
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// A null out gives E_POINTER; otherwise engine_text makes the copy, and a null copy is reported as
// E_OUTOFMEMORY rather than S_OK.
HRESULT put_text(LPWSTR* out, std::wstring_view text) {
  if (!out) return E_POINTER;
  *out = engine_text(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Writes value through out and answers S_OK, or E_POINTER when out is null; callers often name T,
// as in put_value<BOOL>, so a bool or a literal converts to the interface's own type.
template <typename T>
HRESULT put_value(T* out, T value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// Two lowercase digits per byte, high half first: the bytes 0x3A and 0x0F give "3a0f", and no
// bytes give an empty string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// "*" matches any run of characters, as in the engine's filters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  // An empty pattern matches only empty text; apart from stars, characters must be equal one by
  // one, case included.
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    // A leading star tries every split, from swallowing nothing to swallowing the whole rest:
    // "*.js" against "a.js" fails with skip 0 and matches with skip 1, and "*" alone matches any
    // text, empty included.
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

// Calls a handler's Invoke (the slot after IUnknown's three) with two arguments.
template <typename A, typename B>
void invoke(const Unknown& handler, A a, B b) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(void*, A, B);
  // The object's first word points to its vtable; slots 0 to 2 are QueryInterface, AddRef and
  // Release, so Invoke is slot 3, called with the handler itself first, and its HRESULT is
  // dropped.
  void* const* vtable = *handler.as<void* const*>();
  reinterpret_cast<Invoke>(vtable[3])(handler.as<void>(), a, b);
}

// --- the parts every engine object shares: events and flags -------------------------------

class Part : public Object {
 public:
  using Object::Object;

  // Tokens count up from 1 across every event of this object and are not reused, so a token
  // removes only its own registration; registering one handler twice gives two entries, and both
  // are called.
  void add_handler(const std::string& event, Unknown handler, EventRegistrationToken* token) {
    token->value = ++last_token_;
    handlers_[event].emplace_back(token->value, std::move(handler));
  }
  void remove_handler(const std::string& event, EventRegistrationToken token) {
    // An unknown token leaves the list as it was, apart from an empty list made for an event name
    // not seen before.
    auto& list = handlers_[event];
    std::erase_if(list, [&](const auto& entry) { return entry.first == token.value; });
  }
  void drop_handlers() { handlers_.clear(); }
  // Every handler of `event`, each kept alive through its call.
  void raise(const std::string& event, void* args) {
    // Raising from a copy means a handler that adds or removes handlers during the call changes
    // only later raises; every handler gets this object's face as its sender.
    const auto list = handlers_[event];
    for (const auto& [token, handler] : list) invoke(handler, face(), args);
  }
  // Looked up with operator[], so asking about an unseen event adds an empty list for it.
  std::size_t handler_count(const std::string& event) { return handlers_[event].size(); }

  // Holds only values that were put; a name missing here reads as flag_default.
  std::map<std::string, BOOL> flags;

 private:
  // For each event name, its token and handler pairs in the order they were registered.
  std::map<std::string, std::vector<std::pair<std::int64_t, Unknown>>> handlers_;
  std::int64_t last_token_ = 0;
};

template <Name event>
HRESULT STDMETHODCALLTYPE add_event(void* face, void* handler, EventRegistrationToken* token) {
  const std::string name = event.text;
  // The scenario's injected failure is checked before the arguments, so it wins even over null
  // ones.
  if (HRESULT failed = Scenario::get().failure("add_" + name); FAILED(failed)) return failed;
  if (!handler || !token) return E_INVALIDARG;
  log(std::string("registered ") + self_of<Object>(face)->kind() + " " + name);
  // The cast holds because STANDIN_EVENT is used only in vtables of classes derived from Part in
  // this file.
  static_cast<Part*>(self_of<Object>(face))->add_handler(name, Unknown(handler), token);
  return S_OK;
}

template <Name event>
HRESULT STDMETHODCALLTYPE remove_event(void* face, EventRegistrationToken token) {
  // Unregistering never fails, and it logs even for a token that was never handed out.
  log(std::string("unregistered ") + self_of<Object>(face)->kind() + " " + event.text);
  static_cast<Part*>(self_of<Object>(face))->remove_handler(event.text, token);
  return S_OK;
}

// The # turns the event into a literal that becomes the Name argument: STANDIN_EVENT(v, GotFocus)
// fills add_GotFocus and remove_GotFocus with add_event<"GotFocus"> and remove_event<"GotFocus">.
#define STANDIN_EVENT(vtable, event)                                  \
  set_slot_unchecked((vtable).add_##event, &add_event<#event>);       \
  set_slot_unchecked((vtable).remove_##event, &remove_event<#event>)

// Flags the engine starts with off; every other one starts on.
bool flag_default(std::string_view name) {
  // Consulted only for names never put on the object: IsScriptEnabled reads TRUE until set,
  // AllowExternalDrop reads FALSE.
  return name != "IsPasswordAutosaveEnabled" && name != "IsNonClientRegionSupportEnabled" &&
         name != "AllowExternalDrop";
}

template <Name property>
HRESULT STDMETHODCALLTYPE get_flag(void* face, BOOL* value) {
  if (!value) return E_POINTER;
  // As with events, STANDIN_FLAG appears only in vtables of Part classes, so the cast to Part
  // holds.
  auto& flags = static_cast<Part*>(self_of<Object>(face))->flags;
  auto found = flags.find(property.text);
  *value = found != flags.end() ? found->second : flag_default(property.text);
  return S_OK;
}

template <Name property>
HRESULT STDMETHODCALLTYPE put_flag(void* face, BOOL value) {
  const std::string name = property.text;
  // An injected failure leaves the stored value as it was and logs nothing.
  if (HRESULT failed = Scenario::get().failure("put_" + name); FAILED(failed)) return failed;
  log(std::string(self_of<Object>(face)->kind()) + " " + name + " " + (value ? "1" : "0"));
  // Any nonzero BOOL is stored as TRUE, so a later get answers exactly TRUE or FALSE.
  static_cast<Part*>(self_of<Object>(face))->flags[name] = value ? TRUE : FALSE;
  return S_OK;
}

// The # makes the property name the key of both slots, so a put and a get of one property share
// one entry of flags.
#define STANDIN_FLAG(vtable, property)                     \
  set_slot((vtable).get_##property, &get_flag<#property>); \
  set_slot((vtable).put_##property, &put_flag<#property>)

// --- deferrals ------------------------------------------------------------------------------

class Deferral final : public Object {
 public:
  // complete is the work that finishes the event; the deferral holds it until Complete is called.
  explicit Deferral(std::function<void()> complete)
      : Object("deferral", {STANDIN_INTERFACE(ICoreWebView2Deferral)}, &table()), complete_(std::move(complete)) {}

 private:
  static HRESULT STDMETHODCALLTYPE complete(void* face) {
    auto* self = self_of<Deferral>(face);
    // The function is taken away on the first Complete, so a second Complete finds it empty and
    // gets ERROR_INVALID_STATE.
    if (!self->complete_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Later, as the engine carries on once the call has returned.
    post(std::exchange(self->complete_, nullptr));
    return S_OK;
  }
  static const ICoreWebView2DeferralVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2DeferralVtbl>();
      set_slot(v.Complete, &complete);
      return v;
    }();
    return vtable;
  }
  std::function<void()> complete_;
};

// Event arguments that may be deferred: `finish` runs after the handlers, or once the
// deferral they took is completed.
class DeferrableArgs : public Object {
 public:
  using Object::Object;
  // Called right after raise: when no handler took a deferral, finish runs at once; when one did,
  // finish waits in finish_ for the deferral's posted completion.
  void finish_after_handlers(std::function<void()> finish) {
    if (deferred_) {
      finish_ = std::move(finish);
    } else {
      finish();
    }
  }
  HRESULT defer(ICoreWebView2Deferral** out) {
    // Checked in order: injected failure, then a null out. deferred_ is never cleared, so a
    // handler that takes a deferral and never completes it leaves finish waiting for good.
    if (HRESULT failed = Scenario::get().failure("GetDeferral"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    deferred_ = true;
    // The deferral's function holds the arguments alive until it runs; when two deferrals are
    // taken, the first completed runs finish and the other finds finish_ already empty.
    Held<DeferrableArgs> keep(this);
    auto* deferral = new Deferral([keep] {
      if (keep->finish_) std::exchange(keep->finish_, nullptr)();
    });
    *out = deferral->give<ICoreWebView2Deferral>();
    return S_OK;
  }

 private:
  bool deferred_ = false;
  std::function<void()> finish_;
};

// --- files for drops and their collection ---------------------------------------------------

class DroppedFile final : public Object {
 public:
  explicit DroppedFile(std::wstring path)
      : Object("file", {STANDIN_INTERFACE(ICoreWebView2File)}, &table()), path_(std::move(path)) {}

 private:
  static HRESULT STDMETHODCALLTYPE get_path(void* face, LPWSTR* out) { return put_text(out, self_of<DroppedFile>(face)->path_); }
  static const ICoreWebView2FileVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2FileVtbl>();
      set_slot(v.get_Path, &get_path);
      return v;
    }();
    return vtable;
  }
  std::wstring path_;
};

class Collection final : public Object {
 public:
  explicit Collection(const std::vector<std::wstring>& paths)
      : Object("collection", {STANDIN_INTERFACE(ICoreWebView2ObjectCollectionView)}, &table()) {
    for (const auto& path : paths) files_.emplace_back(new DroppedFile(path));
  }

 private:
  static HRESULT STDMETHODCALLTYPE get_count(void* face, UINT32* out) {
    return put_value(out, static_cast<UINT32>(self_of<Collection>(face)->files_.size()));
  }
  static HRESULT STDMETHODCALLTYPE value_at(void* face, UINT32 index, IUnknown** out) {
    if (!out) return E_POINTER;
    auto& files = self_of<Collection>(face)->files_;
    if (index >= files.size()) return E_INVALIDARG;
    *out = files[index]->give<IUnknown>();
    return S_OK;
  }
  static const ICoreWebView2ObjectCollectionViewVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2ObjectCollectionViewVtbl>();
      set_slot(v.get_Count, &get_count);
      set_slot(v.GetValueAtIndex, &value_at);
      return v;
    }();
    return vtable;
  }
  std::vector<Held<DroppedFile>> files_;
};

// --- web resource requests and responses ----------------------------------------------------

class Request final : public Object {
 public:
  explicit Request(std::wstring uri)
      : Object("request", {STANDIN_INTERFACE(ICoreWebView2WebResourceRequest)}, &table()), uri_(std::move(uri)) {}

 private:
  // get_Uri is the one request getter with an injected failure.
  static HRESULT STDMETHODCALLTYPE get_uri(void* face, LPWSTR* out) {
    if (HRESULT failed = Scenario::get().failure("get_Uri"); FAILED(failed)) return failed;
    return put_text(out, self_of<Request>(face)->uri_);
  }
  // Every request reports the method GET and a null content stream, whatever started it.
  static HRESULT STDMETHODCALLTYPE get_method(void*, LPWSTR* out) { return put_text(out, L"GET"); }
  static HRESULT STDMETHODCALLTYPE get_content(void*, IStream** out) { return put_value<IStream*>(out, nullptr); }
  static const ICoreWebView2WebResourceRequestVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2WebResourceRequestVtbl>();
      set_slot(v.get_Uri, &get_uri);
      set_slot(v.get_Method, &get_method);
      set_slot(v.get_Content, &get_content);
      return v;
    }();
    return vtable;
  }
  std::wstring uri_;
};

class Response final : public Object {
 public:
  // Made only by the environment's CreateWebResourceResponse, which turns a null reason or headers
  // into empty text.
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Object("response", {STANDIN_INTERFACE(ICoreWebView2WebResourceResponse)}, &table()),
        content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}

  // What the engine would send to the page: status, reason, headers and the body read back.
  std::string describe() {
    // Reads the content in 64 KiB pieces until a read fails or gives zero bytes, keeping what a
    // failing read still delivered; fields are joined by tabs, so status 200, reason OK and body
    // "hi" give "200", "OK", the escaped headers and "6869".
    std::vector<std::uint8_t> body;
    if (content_) {
      auto* stream = content_.as<IStream>();
      std::uint8_t buffer[65536];
      for (;;) {
        ULONG got = 0;
        const HRESULT read = stream->lpVtbl->Read(stream, buffer, sizeof(buffer), &got);
        body.insert(body.end(), buffer, buffer + got);
        if (FAILED(read) || got == 0) break;
      }
    }
    return std::to_string(status_) + "\t" + utf8(reason_) + "\t" + escaped(utf8(headers_)) + "\t" + hex(body);
  }

 private:
  static HRESULT STDMETHODCALLTYPE get_status(void* face, int* out) { return put_value(out, self_of<Response>(face)->status_); }
  // Neither checked for an injected failure nor logged.
  static HRESULT STDMETHODCALLTYPE put_status(void* face, int status) {
    self_of<Response>(face)->status_ = status;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_reason(void* face, LPWSTR* out) { return put_text(out, self_of<Response>(face)->reason_); }
  static const ICoreWebView2WebResourceResponseVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2WebResourceResponseVtbl>();
      set_slot(v.get_StatusCode, &get_status);
      set_slot(v.put_StatusCode, &put_status);
      set_slot(v.get_ReasonPhrase, &get_reason);
      return v;
    }();
    return vtable;
  }
  // Empty when the response was made without a stream; describe then reports an empty body.
  Unknown content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class ResourceRequestedArgs final : public DeferrableArgs {
 public:
  // One vtable of the newer shape answers for both interfaces, since a COM interface's vtable
  // starts with the slots of the one it extends.
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : DeferrableArgs("resource-requested",
                       {STANDIN_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs),
                        STANDIN_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs2)},
                       &table()),
        request_(new Request(std::move(uri))), context_(context) {}
  // Null until a handler calls put_Response; fetch reads it once the handlers and any deferral are
  // done.
  Response* response() const { return response_.get(); }

 private:
  static HRESULT STDMETHODCALLTYPE get_request(void* face, ICoreWebView2WebResourceRequest** out) {
    if (HRESULT failed = Scenario::get().failure("get_Request"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    *out = self_of<ResourceRequestedArgs>(face)->request_->give<ICoreWebView2WebResourceRequest>();
    return S_OK;
  }
  // Before any put_Response it answers S_OK with a null response.
  static HRESULT STDMETHODCALLTYPE get_response(void* face, ICoreWebView2WebResourceResponse** out) {
    if (!out) return E_POINTER;
    auto* self = self_of<ResourceRequestedArgs>(face);
    *out = self->response_ ? self->response_->give<ICoreWebView2WebResourceResponse>() : nullptr;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_response(void* face, ICoreWebView2WebResourceResponse* response) {
    if (HRESULT failed = Scenario::get().failure("put_Response"); FAILED(failed)) return failed;
    // A null response is refused; any other must come from CreateWebResourceResponse, because it
    // is read as this file's Response. A second put replaces the first.
    if (!response) return E_INVALIDARG;
    self_of<ResourceRequestedArgs>(face)->response_ = Held<Response>(self_of<Response>(response));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_deferral(void* face, ICoreWebView2Deferral** out) {
    return self_of<ResourceRequestedArgs>(face)->defer(out);
  }
  static HRESULT STDMETHODCALLTYPE get_context(void* face, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
    return put_value(out, self_of<ResourceRequestedArgs>(face)->context_);
  }
  static const ICoreWebView2WebResourceRequestedEventArgs2Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2WebResourceRequestedEventArgs2Vtbl>();
      set_slot(v.get_Request, &get_request);
      set_slot(v.get_Response, &get_response);
      set_slot(v.put_Response, &put_response);
      set_slot(v.GetDeferral, &get_deferral);
      set_slot(v.get_ResourceContext, &get_context);
      return v;
    }();
    return vtable;
  }
  Held<Request> request_;
  Held<Response> response_;
  // The context the request was made with, which fetch compared with each filter before raising.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// --- web messages ---------------------------------------------------------------------------

class MessageArgs final : public Object {
 public:
  // Without `objects` the arguments lack the newer interface, as an older engine's do.
  MessageArgs(std::wstring source, std::wstring json, std::optional<std::vector<std::wstring>> objects)
      : Object("web-message", interfaces(objects.has_value()), &table()), source_(std::move(source)),
        json_(std::move(json)) {
    // Only given objects make a collection here; without them get_AdditionalObjects builds an
    // empty one later.
    if (objects) objects_ = Held<Collection>(new Collection(*objects));
  }

 private:
  // Every message names the first interface; ICoreWebView2WebMessageReceivedEventArgs2 is named
  // only when objects were given, so a drop-without-objects step lacks it.
  static std::vector<InterfaceName> interfaces(bool newer) {
    std::vector<InterfaceName> names{STANDIN_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs)};
    if (newer) names.push_back(STANDIN_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs2));
    return names;
  }
  static HRESULT STDMETHODCALLTYPE get_source(void* face, LPWSTR* out) {
    if (HRESULT failed = Scenario::get().failure("get_Source"); FAILED(failed)) return failed;
    return put_text(out, self_of<MessageArgs>(face)->source_);
  }
  static HRESULT STDMETHODCALLTYPE get_json(void* face, LPWSTR* out) {
    if (HRESULT failed = Scenario::get().failure("get_WebMessageAsJson"); FAILED(failed)) return failed;
    return put_text(out, self_of<MessageArgs>(face)->json_);
  }
  // out is cleared first, so a failure leaves it null. Parsing raises no exception; anything that
  // is not a JSON string, unparseable text included, gives E_INVALIDARG: "\"hi\"" yields hi, while
  // {"kind":"drop"} is refused.
  static HRESULT STDMETHODCALLTYPE try_string(void* face, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const auto parsed = nlohmann::json::parse(utf8(self_of<MessageArgs>(face)->json_), nullptr, false);
    if (!parsed.is_string()) return E_INVALIDARG;
    return put_text(out, wide(parsed.get<std::string>()));
  }
  static HRESULT STDMETHODCALLTYPE get_objects(void* face, ICoreWebView2ObjectCollectionView** out) {
    if (!out) return E_POINTER;
    auto* self = self_of<MessageArgs>(face);
    // Arguments made without objects answer with an empty collection, built on the first call and
    // kept for later ones.
    if (!self->objects_) self->objects_ = Held<Collection>(new Collection({}));
    *out = self->objects_->give<ICoreWebView2ObjectCollectionView>();
    return S_OK;
  }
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
  std::wstring source_;
  std::wstring json_;
  Held<Collection> objects_;
};

// --- navigation, new windows, process failures, script dialogs ------------------------------

class NavigationArgs final : public Object {
 public:
  // user_initiated is true for a scenario's navigate step and false for Navigate and Reload.
  NavigationArgs(std::wstring uri, bool user_initiated)
      : Object("navigation-starting",
               {STANDIN_INTERFACE(ICoreWebView2NavigationStartingEventArgs),
                STANDIN_INTERFACE(ICoreWebView2NavigationStartingEventArgs2),
                STANDIN_INTERFACE(ICoreWebView2NavigationStartingEventArgs3)},
               &table()),
        uri_(std::move(uri)), user_initiated_(user_initiated) {}
  // Read by navigate_to after the handlers have run, so the last put_Cancel of any handler
  // decides.
  bool cancelled() const { return cancel_; }

 private:
  static HRESULT STDMETHODCALLTYPE get_uri(void* face, LPWSTR* out) { return put_text(out, self_of<NavigationArgs>(face)->uri_); }
  static HRESULT STDMETHODCALLTYPE get_user(void* face, BOOL* out) {
    return put_value<BOOL>(out, self_of<NavigationArgs>(face)->user_initiated_);
  }
  // No navigation reports a redirect, and every one reports navigation id 1.
  static HRESULT STDMETHODCALLTYPE get_redirected(void*, BOOL* out) { return put_value<BOOL>(out, FALSE); }
  static HRESULT STDMETHODCALLTYPE get_cancel(void* face, BOOL* out) { return put_value<BOOL>(out, self_of<NavigationArgs>(face)->cancel_); }
  // An injected failure leaves the cancel flag as it was.
  static HRESULT STDMETHODCALLTYPE put_cancel(void* face, BOOL cancel) {
    if (HRESULT failed = Scenario::get().failure("put_Cancel"); FAILED(failed)) return failed;
    self_of<NavigationArgs>(face)->cancel_ = cancel != FALSE;
    return S_OK;
  }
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
  std::wstring uri_;
  bool user_initiated_;
  bool cancel_ = false;
};

// A new document of the page: raised once its response is in, before any of its scripts run.
class ContentLoadingArgs final : public Object {
 public:
  // The id comes from the web view's counter: 1 for its first answered document, 2 for the next.
  explicit ContentLoadingArgs(UINT64 navigation)
      : Object("content-loading", {STANDIN_INTERFACE(ICoreWebView2ContentLoadingEventArgs)}, &table()),
        navigation_(navigation) {}

 private:
  // No document is reported as an error page.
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
  UINT64 navigation_;
};

class NewWindowArgs final : public DeferrableArgs {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : DeferrableArgs("new-window-requested",
                       {STANDIN_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs),
                        STANDIN_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs2),
                        STANDIN_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs3)},
                       &table()),
        uri_(std::move(uri)) {}
  // Together with window_given, decides after the handlers and any deferral whether the engine
  // opens the window itself.
  bool handled() const { return handled_; }
  bool window_given() const { return static_cast<bool>(new_window_); }

 private:
  static HRESULT STDMETHODCALLTYPE get_uri(void* face, LPWSTR* out) { return put_text(out, self_of<NewWindowArgs>(face)->uri_); }
  // Not checked for an injected failure; the window is kept, but only whether one was given is
  // ever read.
  static HRESULT STDMETHODCALLTYPE put_window(void* face, ICoreWebView2* window) {
    self_of<NewWindowArgs>(face)->new_window_ = Unknown(window);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_handled(void* face, BOOL handled) {
    if (HRESULT failed = Scenario::get().failure("put_Handled"); FAILED(failed)) return failed;
    self_of<NewWindowArgs>(face)->handled_ = handled != FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_handled(void* face, BOOL* out) { return put_value<BOOL>(out, self_of<NewWindowArgs>(face)->handled_); }
  // Every request reports itself as user initiated and, through get_name, with an empty window
  // name.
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
  std::wstring uri_;
  bool handled_ = false;
  Unknown new_window_;
};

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
  // An empty kind answers E_FAIL and leaves out untouched, so the program finds the kind
  // unreadable.
  static HRESULT STDMETHODCALLTYPE get_kind(void* face, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
    auto& kind = self_of<ProcessFailedArgs>(face)->kind_;
    if (!kind) return E_FAIL;
    return put_value(out, *kind);
  }
  static HRESULT STDMETHODCALLTYPE get_reason(void*, COREWEBVIEW2_PROCESS_FAILED_REASON* out) {
    // Whatever the kind, the reason is CRASHED, the exit code 1 and the process description empty.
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
  std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> kind_;
};

class DialogArgs final : public DeferrableArgs {
 public:
  // uri is the web view's source at the moment the dialog opens.
  DialogArgs(std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message)
      : DeferrableArgs("script-dialog", {STANDIN_INTERFACE(ICoreWebView2ScriptDialogOpeningEventArgs)}, &table()),
        uri_(std::move(uri)), kind_(kind), message_(std::move(message)) {}
  bool accepted() const { return accepted_; }

 private:
  static HRESULT STDMETHODCALLTYPE get_uri(void* face, LPWSTR* out) { return put_text(out, self_of<DialogArgs>(face)->uri_); }
  static HRESULT STDMETHODCALLTYPE get_kind(void* face, COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) {
    return put_value(out, self_of<DialogArgs>(face)->kind_);
  }
  static HRESULT STDMETHODCALLTYPE get_message(void* face, LPWSTR* out) { return put_text(out, self_of<DialogArgs>(face)->message_); }
  // Accept can only set the flag; nothing clears it again.
  static HRESULT STDMETHODCALLTYPE accept(void* face) {
    self_of<DialogArgs>(face)->accepted_ = true;
    return S_OK;
  }
  // The default text is empty, even for a prompt.
  static HRESULT STDMETHODCALLTYPE get_default(void*, LPWSTR* out) { return put_text(out, L""); }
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
  std::wstring uri_;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::wstring message_;
  bool accepted_ = false;
};

// --- settings and profile -------------------------------------------------------------------

class Settings final : public Part {
 public:
  Settings()
      : Part("settings",
             {STANDIN_INTERFACE(ICoreWebView2Settings), STANDIN_INTERFACE(ICoreWebView2Settings2),
              STANDIN_INTERFACE(ICoreWebView2Settings3), STANDIN_INTERFACE(ICoreWebView2Settings4),
              STANDIN_INTERFACE(ICoreWebView2Settings5), STANDIN_INTERFACE(ICoreWebView2Settings6),
              STANDIN_INTERFACE(ICoreWebView2Settings7), STANDIN_INTERFACE(ICoreWebView2Settings8),
              STANDIN_INTERFACE(ICoreWebView2Settings9)},
             &table()) {}

 private:
  // Every setting is a flag in this object's own flags map; IsPasswordAutosaveEnabled and
  // IsNonClientRegionSupportEnabled start off, the rest on. Each web view owns one Settings.
  static const ICoreWebView2Settings9Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2Settings9Vtbl>();
      STANDIN_FLAG(v, IsScriptEnabled);
      STANDIN_FLAG(v, IsWebMessageEnabled);
      STANDIN_FLAG(v, AreDefaultScriptDialogsEnabled);
      STANDIN_FLAG(v, IsStatusBarEnabled);
      STANDIN_FLAG(v, AreDevToolsEnabled);
      STANDIN_FLAG(v, AreDefaultContextMenusEnabled);
      STANDIN_FLAG(v, AreHostObjectsAllowed);
      STANDIN_FLAG(v, IsZoomControlEnabled);
      STANDIN_FLAG(v, IsBuiltInErrorPageEnabled);
      STANDIN_FLAG(v, AreBrowserAcceleratorKeysEnabled);
      STANDIN_FLAG(v, IsPasswordAutosaveEnabled);
      STANDIN_FLAG(v, IsGeneralAutofillEnabled);
      STANDIN_FLAG(v, IsPinchZoomEnabled);
      STANDIN_FLAG(v, IsSwipeNavigationEnabled);
      STANDIN_FLAG(v, IsReputationCheckingRequired);
      STANDIN_FLAG(v, IsNonClientRegionSupportEnabled);
      return v;
    }();
    return vtable;
  }
};

class Profile final : public Part {
 public:
  Profile()
      : Part("profile",
             {STANDIN_INTERFACE(ICoreWebView2Profile), STANDIN_INTERFACE(ICoreWebView2Profile2),
              STANDIN_INTERFACE(ICoreWebView2Profile3), STANDIN_INTERFACE(ICoreWebView2Profile4),
              STANDIN_INTERFACE(ICoreWebView2Profile5), STANDIN_INTERFACE(ICoreWebView2Profile6),
              STANDIN_INTERFACE(ICoreWebView2Profile7), STANDIN_INTERFACE(ICoreWebView2Profile8)},
             &table()) {}

 private:
  // Every profile reports the name Default and private mode off.
  static HRESULT STDMETHODCALLTYPE get_name(void*, LPWSTR* out) { return put_text(out, L"Default"); }
  static HRESULT STDMETHODCALLTYPE get_private(void*, BOOL* out) { return put_value<BOOL>(out, FALSE); }
  static HRESULT STDMETHODCALLTYPE get_scheme(void* face, COREWEBVIEW2_PREFERRED_COLOR_SCHEME* out) {
    return put_value(out, self_of<Profile>(face)->scheme_);
  }
  // An injected failure leaves the scheme as it was; otherwise the scheme's number is logged and
  // stored.
  static HRESULT STDMETHODCALLTYPE put_scheme(void* face, COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) {
    if (HRESULT failed = Scenario::get().failure("put_PreferredColorScheme"); FAILED(failed)) return failed;
    log("profile PreferredColorScheme " + std::to_string(static_cast<int>(scheme)));
    self_of<Profile>(face)->scheme_ = scheme;
    return S_OK;
  }
  static const ICoreWebView2Profile8Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2Profile8Vtbl>();
      set_slot(v.get_ProfileName, &get_name);
      set_slot(v.get_IsInPrivateModeEnabled, &get_private);
      set_slot(v.get_PreferredColorScheme, &get_scheme);
      set_slot(v.put_PreferredColorScheme, &put_scheme);
      // These flags live in the profile's own map, apart from the settings flags of the same
      // names, so setting one leaves the other unchanged.
      STANDIN_FLAG(v, IsPasswordAutosaveEnabled);
      STANDIN_FLAG(v, IsGeneralAutofillEnabled);
      STANDIN_EVENT(v, Deleted);
      return v;
    }();
    return vtable;
  }
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme_ = COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
};

// --- the web view, its controller and its environment ---------------------------------------

class Environment;
class Controller;
class WebView;

// What the page is doing: the newest environment, controller and web view, whether a
// document is shown, and where the scenario's steps are.
struct Page {
  // Set each time create_environment succeeds, replacing the earlier one.
  Held<Environment> environment;
  // A controller the scenario holds back; cleared once the destruction of its parent has completed
  // it with E_ABORT.
  Held<Controller> pending_controller;
  // The web view the steps act on: the newest one a controller has made.
  Held<WebView> view;
  // True once the view's latest document was answered by the program; steps run only while it is.
  bool ready = false;
  // Index of the next scenario step; a close-dialog step moves it back to repeat itself.
  std::size_t next_step = 0;
  // Keeps at most one pass of the steps queued at a time.
  bool step_posted = false;
  // Text a later PostWebMessageAsJson must contain before the steps go on; empty when nothing is
  // awaited.
  std::string awaiting;
  // Every JSON text the program posted to an open web view, searched by await steps.
  std::vector<std::string> posted;
  HWND closing_dialog = nullptr;  // the steps wait until it has gone
};

Page& page() {
  // Made on first use and never deleted.
  static auto* p = new Page;
  return *p;
}

void continue_steps();

class WebView final : public Part {
 public:
  // The settings and the profile belong to this view alone.
  explicit WebView(Environment* environment)
      : Part("webview", interfaces(), &table()), environment_(environment), settings_(new Settings),
        profile_(new Profile) {}

  void close() {
    // closed_ turns later navigations into no-ops and later posted JSON into unrecorded no-ops;
    // dropping the handlers ends every event to the program. ready is cleared only if this is the
    // view the steps act on.
    closed_ = true;
    drop_handlers();
    if (page().view.get() == this) page().ready = false;
  }
  bool closed() const { return closed_; }
  // The browser process is gone: nothing more reaches this web view.
  void lose_browser() {
    closed_ = true;
    if (page().view.get() == this) page().ready = false;
  }
  const std::wstring& source() const { return source_; }

  // Starts a navigation as the engine does: NavigationStarting, then the document's request.
  void navigate_to(const std::wstring& uri, bool user_initiated) {
    // A closed view starts nothing; a cancelled one ends with only a log line, and the document
    // request never happens.
    if (closed_) return;
    Held<NavigationArgs> args(new NavigationArgs(uri, user_initiated));
    raise("NavigationStarting", args->face());
    if (args->cancelled()) {
      log("navigation-cancelled " + utf8(uri));
      return;
    }
    log("navigation-allowed " + utf8(uri));
    Held<WebView> self(this);
    fetch(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [self, uri](bool answered) {
      // The source changes even when nothing answered or this view has been replaced, but only the
      // current, open view updates ready and goes on with the steps.
      self->source_ = uri;
      if (page().view.get() != self.get() || self->closed_) return;
      // An unanswered document counts as nothing shown, so the steps stay stopped until a later
      // navigation is answered.
      page().ready = answered;
      if (answered) {
        // Navigation ids count up per view, one per answered document.
        Held<ContentLoadingArgs> loading(new ContentLoadingArgs(++self->navigations_));
        log("content-loading " + utf8(uri));
        self->raise("ContentLoading", loading->face());
        log("document " + utf8(uri) + " scripts " + std::to_string(self->scripts_));
        continue_steps();
      }
    });
  }

  // A request of the page: answered by the program when a filter covers it, else the network.
  void fetch(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, std::function<void(bool)> done) {
    const bool filtered = std::any_of(filters_.begin(), filters_.end(), [&](const auto& filter) {
      return (filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.second == context) &&
             matches(filter.first, uri);
    });
    if (!filtered) {
      // Uncovered requests finish at once, inside fetch, with done(false).
      log("network " + utf8(uri));
      done(false);
      return;
    }
    Held<ResourceRequestedArgs> args(new ResourceRequestedArgs(uri, context));
    raise("WebResourceRequested", args->face());
    Held<WebView> self(this);
    // Runs once the handlers are done or their deferral completes: a response counts as answered;
    // without one, a closed view drops the request and an open one sends it to the network.
    args->finish_after_handlers([self, args, uri, done] {
      if (Response* response = args->response()) {
        log("response\t" + utf8(uri) + "\t" + response->describe());
        done(true);
      } else if (self->closed_) {
        log("dropped " + utf8(uri));
        done(false);
      } else {
        log("network " + utf8(uri));
        done(false);
      }
    });
  }

  void receive_message(std::wstring source, std::wstring json, std::optional<std::vector<std::wstring>> objects) {
    // Empty objects give the newer arguments with an empty collection; nullopt gives the older
    // arguments alone.
    Held<MessageArgs> args(new MessageArgs(std::move(source), std::move(json), std::move(objects)));
    raise("WebMessageReceived", args->face());
  }

  void request_new_window(const std::wstring& uri) {
    Held<NewWindowArgs> args(new NewWindowArgs(uri));
    raise("NewWindowRequested", args->face());
    args->finish_after_handlers([args, uri] {
      log("new-window " + utf8(uri) + " handled " + (args->handled() ? "1" : "0") + " window " +
          (args->window_given() ? "1" : "0"));
      // The engine opens the window itself only when no handler marked it handled and none gave a
      // window.
      if (!args->handled() && !args->window_given()) log("new-window-opened " + utf8(uri));
    });
  }

  void fail_process(std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> kind) {
    // An empty optional compares unequal to every kind, so an unreadable kind changes no state and
    // only raises the event.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      lose_browser();
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      page().ready = false;  // an unresponsive renderer still holds its page
    }
    Held<ProcessFailedArgs> args(new ProcessFailedArgs(kind));
    raise("ProcessFailed", args->face());
    // The browser's events end with its process.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) drop_handlers();
  }

  void open_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::wstring& message) {
    // The dialog reports the view's current source as its URI.
    Held<DialogArgs> args(new DialogArgs(source_, kind, message));
    raise("ScriptDialogOpening", args->face());
    args->finish_after_handlers([args, kind] {
      log("dialog " + std::to_string(static_cast<int>(kind)) + " accepted " + (args->accepted() ? "1" : "0"));
    });
  }

 private:
  // All these versions are answered by one vtable of the newest, ICoreWebView2_27.
  static std::vector<InterfaceName> interfaces() {
    return {STANDIN_INTERFACE(ICoreWebView2),    STANDIN_INTERFACE(ICoreWebView2_2),
            STANDIN_INTERFACE(ICoreWebView2_3),  STANDIN_INTERFACE(ICoreWebView2_4),
            STANDIN_INTERFACE(ICoreWebView2_5),  STANDIN_INTERFACE(ICoreWebView2_6),
            STANDIN_INTERFACE(ICoreWebView2_7),  STANDIN_INTERFACE(ICoreWebView2_8),
            STANDIN_INTERFACE(ICoreWebView2_9),  STANDIN_INTERFACE(ICoreWebView2_10),
            STANDIN_INTERFACE(ICoreWebView2_11), STANDIN_INTERFACE(ICoreWebView2_12),
            STANDIN_INTERFACE(ICoreWebView2_13), STANDIN_INTERFACE(ICoreWebView2_14),
            STANDIN_INTERFACE(ICoreWebView2_15), STANDIN_INTERFACE(ICoreWebView2_16),
            STANDIN_INTERFACE(ICoreWebView2_17), STANDIN_INTERFACE(ICoreWebView2_18),
            STANDIN_INTERFACE(ICoreWebView2_19), STANDIN_INTERFACE(ICoreWebView2_20),
            STANDIN_INTERFACE(ICoreWebView2_21), STANDIN_INTERFACE(ICoreWebView2_22),
            STANDIN_INTERFACE(ICoreWebView2_23), STANDIN_INTERFACE(ICoreWebView2_24),
            STANDIN_INTERFACE(ICoreWebView2_25), STANDIN_INTERFACE(ICoreWebView2_26),
            STANDIN_INTERFACE(ICoreWebView2_27)};
  }

  // Hands out the same Settings on every call, so flags put through one pointer read back through
  // the next.
  static HRESULT STDMETHODCALLTYPE get_settings(void* face, ICoreWebView2Settings** out) {
    if (HRESULT failed = Scenario::get().failure("get_Settings"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    *out = self_of<WebView>(face)->settings_->give<ICoreWebView2Settings>();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_profile(void* face, ICoreWebView2Profile** out) {
    if (HRESULT failed = Scenario::get().failure("get_Profile"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    *out = self_of<WebView>(face)->profile_->give<ICoreWebView2Profile>();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_source(void* face, LPWSTR* out) { return put_text(out, self_of<WebView>(face)->source_); }
  // Logs and answers S_OK at once; the navigation runs from posted work, not user initiated, and
  // does nothing if the view has closed meanwhile.
  static HRESULT STDMETHODCALLTYPE navigate(void* face, LPCWSTR uri) {
    if (HRESULT failed = Scenario::get().failure("Navigate"); FAILED(failed)) return failed;
    if (!uri) return E_INVALIDARG;
    log("navigate " + utf8(uri));
    Held<WebView> self(self_of<WebView>(face));
    post([self, target = std::wstring(uri)] { self->navigate_to(target, false); });
    return S_OK;
  }
  // The URI is read when the posted work runs, not at the call, so a navigation in between changes
  // what is reloaded; with no source yet the empty URI is navigated.
  static HRESULT STDMETHODCALLTYPE reload(void* face) {
    if (HRESULT failed = Scenario::get().failure("Reload"); FAILED(failed)) return failed;
    log("reload");
    Held<WebView> self(self_of<WebView>(face));
    post([self] { self->navigate_to(self->source_, false); });
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE stop(void*) { return S_OK; }
  static HRESULT STDMETHODCALLTYPE add_script(void* face, LPCWSTR script,
                                              ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    if (HRESULT failed = Scenario::get().failure("AddScriptToExecuteOnDocumentCreated"); FAILED(failed)) return failed;
    if (!script) return E_INVALIDARG;
    auto* self = self_of<WebView>(face);
    // The count only grows, removals included: the third added script gets the id script-3.
    ++self->scripts_;
    log("script-added " + escaped(utf8(script)));
    // Without a completion handler the script is still counted and logged.
    if (done) {
      const std::wstring id = L"script-" + std::to_wstring(self->scripts_);
      // The completion comes from posted work; an injected script-added failure reaches the
      // handler with a null id.
      post([handler = Unknown(done), id] {
        const HRESULT result = Scenario::get().failure("script-added");
        invoke(handler, result, FAILED(result) ? nullptr : id.c_str());
      });
    }
    return S_OK;
  }
  // Only logs; a null id is logged as empty, and the script count is unchanged.
  static HRESULT STDMETHODCALLTYPE remove_script(void*, LPCWSTR id) {
    log("script-removed " + utf8(id ? id : L""));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE post_json(void* face, LPCWSTR json) {
    // Checked in order: injected failure, null text, invalid JSON, which is logged and refused; a
    // closed view then accepts the message but records nothing.
    if (HRESULT failed = Scenario::get().failure("PostWebMessageAsJson"); FAILED(failed)) return failed;
    if (!json) return E_INVALIDARG;
    const std::string text = utf8(json);
    if (!nlohmann::json::accept(text)) {
      log("post-refused " + escaped(text));
      return E_INVALIDARG;
    }
    if (self_of<WebView>(face)->closed_) return S_OK;
    log("posted " + escaped(text));
    auto& p = page();
    p.posted.push_back(text);
    // The awaited text only has to occur somewhere in the message: awaiting ready is met by
    // {"kind":"ready"}.
    if (!p.awaiting.empty() && text.find(p.awaiting) != std::string::npos) {
      p.awaiting.clear();
      continue_steps();
    }
    return S_OK;
  }
  // Strings are logged but not recorded in posted, so no await step ever sees them.
  static HRESULT STDMETHODCALLTYPE post_string(void*, LPCWSTR text) {
    if (!text) return E_INVALIDARG;
    log("posted-string " + escaped(utf8(text)));
    return S_OK;
  }
  // Each call appends, so adding one filter twice leaves two entries; one removal of that URI and
  // context takes both.
  static HRESULT STDMETHODCALLTYPE add_filter(void* face, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (HRESULT failed = Scenario::get().failure("AddWebResourceRequestedFilter"); FAILED(failed)) return failed;
    if (!uri) return E_INVALIDARG;
    log("filter " + utf8(uri) + " " + std::to_string(static_cast<int>(context)));
    self_of<WebView>(face)->filters_.emplace_back(uri, context);
    return S_OK;
  }
  // Only entries equal in both URI and context go, so a different context leaves the filter in
  // place; the log line is written even when nothing matched.
  static HRESULT STDMETHODCALLTYPE remove_filter(void* face, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (!uri) return E_INVALIDARG;
    log("filter-removed " + utf8(uri));
    std::erase(self_of<WebView>(face)->filters_, std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(uri, context));
    return S_OK;
  }
  // Reports this process's own id as the browser process id.
  static HRESULT STDMETHODCALLTYPE get_process_id(void*, UINT32* out) { return put_value<UINT32>(out, GetCurrentProcessId()); }
  static HRESULT STDMETHODCALLTYPE get_title(void*, LPWSTR* out) { return put_text(out, L""); }
  static HRESULT STDMETHODCALLTYPE get_environment(void* face, ICoreWebView2Environment** out);

  static const ICoreWebView2_27Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2_27Vtbl>();
      set_slot(v.get_Settings, &get_settings);
      set_slot(v.get_Source, &get_source);
      set_slot(v.Navigate, &navigate);
      set_slot(v.Reload, &reload);
      set_slot(v.Stop, &stop);
      set_slot(v.AddScriptToExecuteOnDocumentCreated, &add_script);
      set_slot(v.RemoveScriptToExecuteOnDocumentCreated, &remove_script);
      set_slot(v.PostWebMessageAsJson, &post_json);
      set_slot(v.PostWebMessageAsString, &post_string);
      set_slot(v.AddWebResourceRequestedFilter, &add_filter);
      set_slot(v.RemoveWebResourceRequestedFilter, &remove_filter);
      set_slot(v.get_BrowserProcessId, &get_process_id);
      set_slot(v.get_DocumentTitle, &get_title);
      set_slot(v.get_Profile, &get_profile);
      set_slot(v.get_Environment, &get_environment);
      STANDIN_EVENT(v, NavigationStarting);
      STANDIN_EVENT(v, ContentLoading);
      STANDIN_EVENT(v, SourceChanged);
      STANDIN_EVENT(v, HistoryChanged);
      STANDIN_EVENT(v, NavigationCompleted);
      STANDIN_EVENT(v, FrameNavigationStarting);
      STANDIN_EVENT(v, FrameNavigationCompleted);
      STANDIN_EVENT(v, ScriptDialogOpening);
      STANDIN_EVENT(v, PermissionRequested);
      STANDIN_EVENT(v, ProcessFailed);
      STANDIN_EVENT(v, WebMessageReceived);
      STANDIN_EVENT(v, NewWindowRequested);
      STANDIN_EVENT(v, DocumentTitleChanged);
      STANDIN_EVENT(v, ContainsFullScreenElementChanged);
      STANDIN_EVENT(v, WebResourceRequested);
      STANDIN_EVENT(v, WindowCloseRequested);
      STANDIN_EVENT(v, WebResourceResponseReceived);
      STANDIN_EVENT(v, DOMContentLoaded);
      STANDIN_EVENT(v, FrameCreated);
      STANDIN_EVENT(v, DownloadStarting);
      STANDIN_EVENT(v, ClientCertificateRequested);
      STANDIN_EVENT(v, BasicAuthenticationRequested);
      STANDIN_EVENT(v, ContextMenuRequested);
      STANDIN_EVENT(v, StatusBarTextChanged);
      STANDIN_EVENT(v, ServerCertificateErrorDetected);
      STANDIN_EVENT(v, FaviconChanged);
      STANDIN_EVENT(v, LaunchingExternalUriScheme);
      STANDIN_EVENT(v, NotificationReceived);
      STANDIN_EVENT(v, SaveAsUIShowing);
      STANDIN_EVENT(v, SaveFileSecurityCheckStarting);
      STANDIN_EVENT(v, ScreenCaptureStarting);
      return v;
    }();
    return vtable;
  }

  Environment* environment_;  // outlives the web view: its controller holds it
  Held<Settings> settings_;
  Held<Profile> profile_;
  // URI patterns and contexts in the order added; fetch checks each.
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  std::wstring source_;
  // Counts every added script, and names its id.
  int scripts_ = 0;
  UINT64 navigations_ = 0;
  bool closed_ = false;
};

// What the program asks of a controller before it is made: its profile and whether it is private.
class ControllerOptions final : public Part {
 public:
  ControllerOptions() : Part("controller-options", {STANDIN_INTERFACE(ICoreWebView2ControllerOptions)}, &table()) {}
  // True only after put_IsInPrivateModeEnabled stored a nonzero value; a name never put counts as
  // false here.
  bool in_private() const {
    auto found = flags.find("IsInPrivateModeEnabled");
    return found != flags.end() && found->second;
  }

 private:
  static HRESULT STDMETHODCALLTYPE get_name(void* face, LPWSTR* out) { return put_text(out, self_of<ControllerOptions>(face)->name_); }
  static HRESULT STDMETHODCALLTYPE put_name(void* face, LPCWSTR name) {
    // A null name is stored as empty text.
    self_of<ControllerOptions>(face)->name_ = name ? name : L"";
    log("controller-options ProfileName " + utf8(self_of<ControllerOptions>(face)->name_));
    return S_OK;
  }
  static const ICoreWebView2ControllerOptionsVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2ControllerOptionsVtbl>();
      set_slot(v.get_ProfileName, &get_name);
      set_slot(v.put_ProfileName, &put_name);
      STANDIN_FLAG(v, IsInPrivateModeEnabled);
      return v;
    }();
    return vtable;
  }
  std::wstring name_;
};

class Environment final : public Part {
 public:
  Environment()
      : Part("environment",
             {STANDIN_INTERFACE(ICoreWebView2Environment), STANDIN_INTERFACE(ICoreWebView2Environment2),
              STANDIN_INTERFACE(ICoreWebView2Environment3), STANDIN_INTERFACE(ICoreWebView2Environment4),
              STANDIN_INTERFACE(ICoreWebView2Environment5), STANDIN_INTERFACE(ICoreWebView2Environment6),
              STANDIN_INTERFACE(ICoreWebView2Environment7), STANDIN_INTERFACE(ICoreWebView2Environment8),
              STANDIN_INTERFACE(ICoreWebView2Environment9), STANDIN_INTERFACE(ICoreWebView2Environment10),
              STANDIN_INTERFACE(ICoreWebView2Environment11), STANDIN_INTERFACE(ICoreWebView2Environment12),
              STANDIN_INTERFACE(ICoreWebView2Environment13), STANDIN_INTERFACE(ICoreWebView2Environment14)},
             &table()) {}

 private:
  static HRESULT STDMETHODCALLTYPE create_controller(void* face, HWND parent,
                                                     ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done);
  // Each call makes a fresh options object.
  static HRESULT STDMETHODCALLTYPE create_options(void*, ICoreWebView2ControllerOptions** out) {
    if (HRESULT failed = Scenario::get().failure("CreateCoreWebView2ControllerOptions"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    *out = (new ControllerOptions)->give<ICoreWebView2ControllerOptions>();
    return S_OK;
  }
  // options must come from CreateCoreWebView2ControllerOptions, as it is read as this file's
  // ControllerOptions; only its private flag is used, for the log. create_controller's own
  // injected failure can still stop the call afterwards.
  static HRESULT STDMETHODCALLTYPE create_controller_with_options(
      void* face, HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    if (HRESULT failed = Scenario::get().failure("CreateCoreWebView2ControllerWithOptions"); FAILED(failed)) return failed;
    if (!options) return E_INVALIDARG;
    log(std::string("controller-with-options private ") +
        (self_of<ControllerOptions>(options)->in_private() ? "1" : "0"));
    return create_controller(face, parent, done);
  }
  // A null reason or headers become empty text; the content goes to the Response as given.
  static HRESULT STDMETHODCALLTYPE create_response(void*, IStream* content, int status, LPCWSTR reason,
                                                   LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    if (HRESULT failed = Scenario::get().failure("CreateWebResourceResponse"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    auto* response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    *out = response->give<ICoreWebView2WebResourceResponse>();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_version(void*, LPWSTR* out) { return put_text(out, L"stand-in"); }
  static const ICoreWebView2Environment14Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2Environment14Vtbl>();
      set_slot(v.CreateCoreWebView2Controller, &create_controller);
      set_slot(v.CreateCoreWebView2ControllerOptions, &create_options);
      set_slot(v.CreateCoreWebView2ControllerWithOptions, &create_controller_with_options);
      set_slot(v.CreateWebResourceResponse, &create_response);
      set_slot(v.get_BrowserVersionString, &get_version);
      STANDIN_EVENT(v, NewBrowserVersionAvailable);
      STANDIN_EVENT(v, BrowserProcessExited);
      STANDIN_EVENT(v, ProcessInfosChanged);
      return v;
    }();
    return vtable;
  }
};

// Answers the environment this view was made with, which may differ from page().environment after
// a later creation.
HRESULT STDMETHODCALLTYPE WebView::get_environment(void* face, ICoreWebView2Environment** out) {
  if (!out) return E_POINTER;
  *out = self_of<WebView>(face)->environment_->give<ICoreWebView2Environment>();
  return S_OK;
}

// Class name of the controller's child window.
constexpr wchar_t VIEW_CLASS[] = L"VyreStandinEngineView";

class Controller final : public Part {
 public:
  // created is the creation's completion handler, kept until complete takes it.
  Controller(Environment* environment, HWND parent, Unknown created)
      : Part("controller",
             {STANDIN_INTERFACE(ICoreWebView2Controller), STANDIN_INTERFACE(ICoreWebView2Controller2),
              STANDIN_INTERFACE(ICoreWebView2Controller3), STANDIN_INTERFACE(ICoreWebView2Controller4)},
             &table()),
        environment_(environment), created_(std::move(created)) {
    // The engine's own window inside the parent: it goes when the parent goes.
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &view_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = VIEW_CLASS;
    // A later Controller registers the same name again; that call fails because the class exists,
    // and its window is made from the first registration.
    RegisterClassW(&window_class);
    // The window starts with zero size; put_Bounds gives it its place.
    window_ = CreateWindowExW(0, VIEW_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                              window_class.hInstance, nullptr);
    // The pointer lets view_procedure find this controller; when no window was made, window_ stays
    // null and bounds, focus and parent calls skip it.
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Controller() override { forget_window(); }

  // Completes the creation: with the controller, or with `failure` and none.
  void complete(HRESULT failure) {
    // Taking created_ makes completion happen once: any later call finds it empty and returns.
    Unknown created = std::exchange(created_, Unknown());
    if (!created) return;
    if (FAILED(failure)) {
      log("controller-created " + std::to_string(static_cast<long>(failure)));
      // On failure the handler gets a null controller and no web view is made.
      invoke(created, failure, static_cast<void*>(nullptr));
      return;
    }
    // Each successful creation makes a new web view and points the steps at it; ready stays false
    // until its first document is answered.
    view_ = Held<WebView>(new WebView(environment_.get()));
    page().view = view_;
    page().ready = false;
    log("controller-created 0");
    invoke(created, S_OK, face());
  }

 private:
  // The pointer is cleared before DestroyWindow, so WM_DESTROY finds no controller and posts no
  // E_ABORT for a window the controller removed itself.
  void forget_window() {
    if (HWND window = std::exchange(window_, nullptr)) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (IsWindow(window)) DestroyWindow(window);
    }
  }
  // The window goes when its parent is destroyed; every message, WM_DESTROY included, ends in
  // DefWindowProcW.
  static LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY) {
      if (auto* self = reinterpret_cast<Controller*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        self->window_ = nullptr;
        log("parent-window-gone");
        // A creation still under way ends with E_ABORT, as the engine's does.
        if (self->created_) {
          Held<Controller> keep(self);
          // Completion with E_ABORT comes from posted work; the held controller is then released
          // from the page if it is still the pending one.
          post([keep] {
            keep->complete(E_ABORT);
            if (page().pending_controller.get() == keep.get()) page().pending_controller.reset();
          });
        }
      }
    }
    return DefWindowProcW(window, message, w, l);
  }

  static HRESULT STDMETHODCALLTYPE get_visible(void* face, BOOL* out) { return put_value<BOOL>(out, self_of<Controller>(face)->visible_); }
  // Only stores and logs; nothing is shown or hidden.
  static HRESULT STDMETHODCALLTYPE put_visible(void* face, BOOL visible) {
    if (HRESULT failed = Scenario::get().failure("put_IsVisible"); FAILED(failed)) return failed;
    self_of<Controller>(face)->visible_ = visible != FALSE;
    log(std::string("controller IsVisible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_bounds(void* face, RECT* out) { return put_value(out, self_of<Controller>(face)->bounds_); }
  // Moves the child window without repainting and logs its size: bounds 10, 20, 810, 620 log
  // 800x600.
  static HRESULT STDMETHODCALLTYPE put_bounds(void* face, RECT bounds) {
    if (HRESULT failed = Scenario::get().failure("put_Bounds"); FAILED(failed)) return failed;
    auto* self = self_of<Controller>(face);
    self->bounds_ = bounds;
    if (self->window_) {
      MoveWindow(self->window_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    }
    log("controller Bounds " + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  // The zoom factor is always 1.0.
  static HRESULT STDMETHODCALLTYPE get_zoom(void*, double* out) { return put_value(out, 1.0); }
  static HRESULT STDMETHODCALLTYPE move_focus(void* face, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (HRESULT failed = Scenario::get().failure("MoveFocus"); FAILED(failed)) return failed;
    auto* self = self_of<Controller>(face);
    if (self->window_) SetFocus(self->window_);
    log("controller MoveFocus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  // The parent is read from the live window, so it is null once the window is gone.
  static HRESULT STDMETHODCALLTYPE get_parent(void* face, HWND* out) {
    auto* self = self_of<Controller>(face);
    return put_value(out, self->window_ ? GetParent(self->window_) : nullptr);
  }
  static HRESULT STDMETHODCALLTYPE notify_moved(void*) { return S_OK; }
  // The injected failure is checked first, so it applies even to a repeated Close; otherwise a
  // second Close returns S_OK and does nothing more.
  static HRESULT STDMETHODCALLTYPE close(void* face) {
    if (HRESULT failed = Scenario::get().failure("Close"); FAILED(failed)) return failed;
    auto* self = self_of<Controller>(face);
    if (self->closed_) return S_OK;
    self->closed_ = true;
    log("controller-closed");
    if (self->view_) self->view_->close();
    self->drop_handlers();
    self->forget_window();
    return S_OK;
  }
  // Before creation has completed, or after Close, out is null and the call gives
  // ERROR_INVALID_STATE.
  static HRESULT STDMETHODCALLTYPE get_web_view(void* face, ICoreWebView2** out) {
    if (HRESULT failed = Scenario::get().failure("get_CoreWebView2"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    auto* self = self_of<Controller>(face);
    *out = self->view_ && !self->closed_ ? self->view_->give<ICoreWebView2>() : nullptr;
    return *out ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  static HRESULT STDMETHODCALLTYPE get_background(void* face, COREWEBVIEW2_COLOR* out) {
    return put_value(out, self_of<Controller>(face)->background_);
  }
  // Stored and logged in A,R,G,B order.
  static HRESULT STDMETHODCALLTYPE put_background(void* face, COREWEBVIEW2_COLOR colour) {
    if (HRESULT failed = Scenario::get().failure("put_DefaultBackgroundColor"); FAILED(failed)) return failed;
    self_of<Controller>(face)->background_ = colour;
    log("controller DefaultBackgroundColor " + std::to_string(colour.A) + "," + std::to_string(colour.R) + "," +
        std::to_string(colour.G) + "," + std::to_string(colour.B));
    return S_OK;
  }
  static const ICoreWebView2Controller4Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2Controller4Vtbl>();
      set_slot(v.get_IsVisible, &get_visible);
      set_slot(v.put_IsVisible, &put_visible);
      set_slot(v.get_Bounds, &get_bounds);
      set_slot(v.put_Bounds, &put_bounds);
      set_slot(v.get_ZoomFactor, &get_zoom);
      set_slot(v.MoveFocus, &move_focus);
      set_slot(v.get_ParentWindow, &get_parent);
      set_slot(v.NotifyParentWindowPositionChanged, &notify_moved);
      set_slot(v.Close, &close);
      set_slot(v.get_CoreWebView2, &get_web_view);
      set_slot(v.get_DefaultBackgroundColor, &get_background);
      set_slot(v.put_DefaultBackgroundColor, &put_background);
      STANDIN_FLAG(v, AllowExternalDrop);
      STANDIN_EVENT(v, ZoomFactorChanged);
      STANDIN_EVENT(v, MoveFocusRequested);
      STANDIN_EVENT(v, GotFocus);
      STANDIN_EVENT(v, LostFocus);
      STANDIN_EVENT(v, AcceleratorKeyPressed);
      STANDIN_EVENT(v, RasterizationScaleChanged);
      return v;
    }();
    return vtable;
  }

  Held<Environment> environment_;
  Held<WebView> view_;
  Unknown created_;
  HWND window_ = nullptr;
  RECT bounds_{};
  bool visible_ = true;
  bool closed_ = false;
  // Opaque white until put_DefaultBackgroundColor.
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

HRESULT STDMETHODCALLTYPE Environment::create_controller(
    void* face, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  if (HRESULT failed = Scenario::get().failure("CreateCoreWebView2Controller"); FAILED(failed)) return failed;
  // A missing handler or a parent that is not a window is refused before anything is made.
  if (!done || !IsWindow(parent)) return E_INVALIDARG;
  log("create-controller");
  Held<Controller> controller(new Controller(self_of<Environment>(face), parent, Unknown(done)));
  // A held controller gets no completion now; only the destruction of its parent ends it, with
  // E_ABORT.
  if (Scenario::get().hold_controller()) {
    page().pending_controller = controller;  // completed once the parent window is gone
    return S_OK;
  }
  // The scenario's controller-created failure, if any, completes the creation with that failure
  // instead of a web view.
  post([controller] { controller->complete(Scenario::get().failure("controller-created")); });
  return S_OK;
}

// --- the scenario's steps -------------------------------------------------------------------

std::vector<std::wstring> split_paths(std::string_view text) {
  // Splits on bars, skipping empty pieces: "a||b|" gives a and b, and empty text gives no paths.
  std::vector<std::wstring> paths;
  std::size_t start = 0;
  // The <= takes the piece after the last bar; once start passes the end, the loop stops.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('|', start), text.size());
    if (end > start) paths.push_back(wide(text.substr(start, end - start)));
    start = end + 1;
  }
  return paths;
}

// A dialog box the program shows (a message box, a file dialog) on this thread, if any.
HWND program_dialog() {
  // Finds the first visible top-level window of this thread whose class is the standard dialog
  // class #32770; returning FALSE stops the enumeration there.
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[16] = {};
        // Sixteen characters hold the class name with its null; longer names are cut and cannot
        // match.
        GetClassNameW(window, name, 16);
        if (std::wstring_view(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

void run_step(const std::string& step) {
  // verb is the text before the first space, rest everything after it, or empty when there is no
  // space.
  const std::size_t blank = step.find(' ');
  const std::string verb = step.substr(0, blank);
  const std::string rest = blank == std::string::npos ? std::string() : step.substr(blank + 1);
  auto& p = page();
  // continue_steps checks for a view before any step runs, so the pointer is not null here.
  WebView& view = *p.view.get();
  log("step " + step);
  if (verb == "request") {
    // A FETCH request whose outcome is ignored; it reaches the program only when a filter covers
    // it.
    view.fetch(wide(rest), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, [](bool) {});
  } else if (verb == "message") {
    // Sent from the view's current source, with the newer arguments and no additional objects.
    view.receive_message(view.source(), wide(rest), std::vector<std::wstring>{});
  } else if (verb == "message-from") {
    const std::size_t split = rest.find(' ');
    view.receive_message(wide(rest.substr(0, split)), wide(rest.substr(split + 1)), std::vector<std::wstring>{});
  } else if (verb == "drop") {
    // A fixed JSON body, with the paths split from rest as the additional objects.
    view.receive_message(view.source(), L"{\"kind\":\"drop\"}", split_paths(rest));
  } else if (verb == "drop-without-objects") {
    view.receive_message(view.source(), L"{\"kind\":\"drop\"}", std::nullopt);
  } else if (verb == "navigate") {
    // Unlike Navigate and Reload, a navigate step counts as user initiated.
    view.navigate_to(wide(rest), true);
  } else if (verb == "new-window") {
    view.request_new_window(wide(rest));
  } else if (verb == "process-failed") {
    // "unreadable" gives an empty kind; any other text is read as the kind's number.
    view.fail_process(rest == "unreadable" ? std::nullopt
                                           : std::optional(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(rest))));
  } else if (verb == "dialog") {
    const std::size_t split = rest.find(' ');
    const std::string kind = rest.substr(0, split);
    const std::wstring message = split == std::string::npos ? std::wstring() : wide(rest.substr(split + 1));
    // Any other kind word, alert included, opens an alert.
    const auto which = kind == "confirm"        ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM
                       : kind == "prompt"       ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT
                       : kind == "beforeunload" ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD
                                                : COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    view.open_dialog(which, message);
  } else if (verb == "close-dialog") {
    // Presses the OK button of the dialog the program shows now; looked for again until it shows.
    HWND dialog = program_dialog();
    if (!dialog) {
      // Stepping back undoes continue_steps' increment, so the same step runs again on the next
      // pass after a 10 ms pause.
      --p.next_step;
      Sleep(10);
      return;
    }
    wchar_t title[128] = {};
    GetWindowTextW(dialog, title, 128);
    log("dialog-closing " + utf8(title));
    // Later steps wait in continue_steps until this window is destroyed.
    p.closing_dialog = dialog;
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  } else if (verb == "await") {
    const bool seen = std::any_of(p.posted.begin(), p.posted.end(),
                                  [&](const std::string& text) { return text.find(rest) != std::string::npos; });
    // Text posted earlier also counts, so an await that comes after its message does not stop;
    // otherwise the steps stop until post_json sees the text.
    if (!seen) p.awaiting = rest;
  } else {
    // An unknown step is logged and skipped.
    log("unknown-step " + step);
  }
}

void continue_steps() {
  auto& p = page();
  // However often it is called, at most one pass is queued.
  if (p.step_posted) return;
  p.step_posted = true;
  post([] {
    auto& p = page();
    p.step_posted = false;
    const auto& steps = Scenario::get().steps();
    // Steps stop while no document is shown, something is awaited, there is no view, or all have
    // run; an answered document or a matching post calls this again.
    if (!p.ready || !p.awaiting.empty() || !p.view || p.next_step >= steps.size()) return;
    if (p.closing_dialog) {
      // The dialog is polled every 10 ms until its window is gone.
      if (IsWindow(p.closing_dialog)) {
        Sleep(10);
        continue_steps();
        return;
      }
      p.closing_dialog = nullptr;
      log("dialog-gone");
    }
    // next_step moves on before the step runs, which is what a close-dialog step steps back to
    // repeat itself.
    run_step(steps[p.next_step++]);
    // Logged once, when the last step has just run.
    if (p.next_step == steps.size()) log("steps-done");
    continue_steps();
  });
}

}  // namespace

// Completes from posted work: an injected environment-created failure reaches the handler with a
// null environment; otherwise a new Environment becomes the page's and is handed over.
void create_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  post([handler = Unknown(done)] {
    const HRESULT result = Scenario::get().failure("environment-created");
    if (FAILED(result)) {
      invoke(handler, result, static_cast<void*>(nullptr));
      return;
    }
    page().environment = Held<Environment>(new Environment);
    log("environment-created");
    invoke(handler, S_OK, page().environment->face());
  });
}

}  // namespace standin
