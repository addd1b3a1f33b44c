// The stand-in web view: navigations, the page's requests through the program's filters, web
// messages both ways, new windows, process failures and script dialogs, each raised as the
// engine raises it.
// Thread-safety: the window's thread only.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_parts.hpp"
#include "event_args.hpp"
#include "settings_profile.hpp"
#include "web_resource.hpp"

namespace standin {

// One web view, made with its own settings and profile. page() is shared page state that the steps
// run on, and each callback here checks that this view is still page().view before changing it.
class WebView final : public Part {
 public:
  explicit WebView(Environment* environment)
      : Part("webview", interfaces(), &table()), environment_(environment), settings_(new Settings),
        profile_(new Profile) {}

  // The program's Close through its controller. It marks the view closed, drops its handlers, and
  // stops the page's steps if this is the page's view. It then logs each deferred request that is
  // still waiting. With the until_closed hold, it also releases the script completions held for
  // this view.
  void close() {
    closed_ = true;
    closed_by_program_ = true;
    drop_handlers();
    if (page().view.get() == this) page().ready = false;
    // What the program still held back goes with the web view.
    for (const auto& [args, uri] : std::exchange(deferred_requests_, {})) {
      if (args->waiting()) log("dropped-while-deferred " + utf8(uri));
    }
    if (Scenario::get().hold_script_added() == ScriptCompletionHold::until_closed) {
      release_held_script_completions([this](const WebView* view) { return view == this; });
    }
  }
  bool closed() const override { return closed_; }
  bool closed_by_program() const override { return closed_by_program_; }
  bool browser_exit_reported() const override { return browser_exit_reported_; }
  // What the controller does when the browser process goes (it moves to the closed state).
  void when_browser_lost(std::function<void()> lost) { browser_lost_ = std::move(lost); }
  // The browser process is gone: nothing more reaches this web view, and its controller is
  // closed with it.
  void lose_browser() {
    // Unlike close, this leaves closed_by_program_ false and keeps the handlers; fail_process
    // drops them after raising ProcessFailed. The controller's callback is taken out before it
    // runs, so it runs at most once.
    closed_ = true;
    if (page().view.get() == this) page().ready = false;
    if (auto lost = std::exchange(browser_lost_, nullptr)) lost();
  }
  const std::wstring& source() const { return source_; }

  // Starts a navigation as the engine does: NavigationStarting, then the document's request.
  void navigate_to(const std::wstring& uri, bool user_initiated) {
    // A closed view starts nothing, because a navigation posted before the close may still run.
    if (closed_) return;
    Held<NavigationArgs> args(new NavigationArgs(uri, user_initiated));
    // Handlers run synchronously here, so a Cancel from one of them is seen right after.
    raise("NavigationStarting", args->face());
    if (args->cancelled()) {
      log("navigation-cancelled " + utf8(uri));
      return;
    }
    log("navigation-allowed " + utf8(uri));
    Held<WebView> self(this);
    // The document's own request goes through the program's filters like any other request.
    // answered is true only when the program gave a response.
    fetch(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [self, uri](bool answered) {
      // The source changes even when this view is closed or no longer the page's view; only the
      // page is left alone then.
      self->source_ = uri;
      if (page().view.get() != self.get() || self->closed_) return;
      // A document that went to the network leaves the page not ready, and its steps do not go on.
      page().ready = answered;
      if (answered) {
        // navigations_ is raised before ContentLoading, so ContentLoading and NavigationCompleted
        // carry the same id: 1 for the first document, 2 for the next.
        Held<ContentLoadingArgs> loading(new ContentLoadingArgs(++self->navigations_));
        log("content-loading " + utf8(uri));
        self->raise("ContentLoading", loading->face());
        log("document " + utf8(uri) + " scripts " + std::to_string(self->scripts_));
        // With first_navigation, the engine's target registers once the document is shown and
        // before NavigationCompleted. A second registration may follow at the same point.
        if (page().view_drop_target) {
          if (Scenario::get().engine_drop_target() == EngineDropTargetTime::first_navigation) {
            page().view_drop_target->register_once();
          }
          if (Scenario::get().engine_drop_target_again() == EngineDropTargetTime::first_navigation) {
            page().view_drop_target->register_again();
          }
        }
        Held<NavigationCompletedArgs> completed(new NavigationCompletedArgs(self->navigations_));
        self->raise("NavigationCompleted", completed->face());
        // Held script completions of other web views come now, once this one has shown its
        // document; this view's own stay held.
        release_held_script_completions([&self](const WebView* view) { return view != self.get(); });
        // renderer_exits counts across every web view of the page. With renderer-exits-on-load 2,
        // each of the first two documents shown posts a render process exit instead of going on
        // with the steps, and the third goes on.
        if (page().renderer_exits < Scenario::get().renderer_exits_on_load()) {
          ++page().renderer_exits;
          post([self] {
            // Runs on a later turn of the queue, so the view may have been closed or replaced in
            // the meantime.
            if (page().view.get() != self.get() || self->closed_) return;
            log("renderer-exit-on-load");
            self->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
          });
          // The steps stay stopped here until a later load reaches continue_steps.
          return;
        }
        continue_steps();
      }
    });
  }

  // A request of the page (or of a shared or service worker, `source`): answered by the program
  // when a filter covers it, else the network.
  void fetch(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, std::function<void(bool)> done,
             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) {
    // A filter covers the request when three things hold: its context is ALL or the request's own,
    // its source kinds share a bit with the request's source, and its pattern matches the URI.
    // Example: a filter from AddWebResourceRequestedFilter holds only DOCUMENT, so it does not
    // cover a shared worker's request.
    const bool filtered = std::any_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
      return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
             (filter.sources & source) && matches(filter.uri, uri);
    });
    if (!filtered) {
      log("network " + utf8(uri));
      // An uncovered request is answered at once, before fetch returns.
      done(false);
      return;
    }
    Held<ResourceRequestedArgs> args(new ResourceRequestedArgs(uri, context, source));
    // Ties the args to this view, for the checks made on calls after it closes.
    args->belongs_to(this);
    raise("WebResourceRequested", args->face());
    Held<WebView> self(this);
    // The lambda holds the args and the view, so both stay alive while the request is open. A
    // response is used even if the view closed first.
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
    // Checked only after finish_after_handlers, so the list holds just the requests still waiting
    // once the handlers have returned; close reports those.
    if (args->waiting()) deferred_requests_.emplace_back(args, uri);
  }

  // Raises WebMessageReceived at once. objects, when given, are the files a drop step passes as
  // the message's additional objects.
  void receive_message(std::wstring source, std::wstring json, std::optional<std::vector<std::wstring>> objects) {
    Held<MessageArgs> args(new MessageArgs(std::move(source), std::move(json), std::move(objects)));
    raise("WebMessageReceived", args->face());
  }

  void request_new_window(const std::wstring& uri) {
    Held<NewWindowArgs> args(new NewWindowArgs(uri));
    args->belongs_to(this);
    raise("NewWindowRequested", args->face());
    // Logs what the program chose once its handlers are done. A request neither handled nor given
    // a window also logs new-window-opened.
    args->finish_after_handlers([args, uri] {
      log("new-window " + utf8(uri) + " handled " + (args->handled() ? "1" : "0") + " window " +
          (args->window_given() ? "1" : "0"));
      if (!args->handled() && !args->window_given()) log("new-window-opened " + utf8(uri));
    });
  }

  // For a browser exit the order matters. The view and its controller move to closed first. Calls
  // from the ProcessFailed handlers then count as after a reported exit. The handlers are dropped
  // only after the event, so ProcessFailed still reaches them.
  void fail_process(std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> kind) {
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      lose_browser();
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      page().ready = false;  // an unresponsive renderer still holds its page
    }
    Held<ProcessFailedArgs> args(new ProcessFailedArgs(kind));
    // From its handlers on, the program knows.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) browser_exit_reported_ = true;
    raise("ProcessFailed", args->face());
    // The browser's events end with its process.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) drop_handlers();
  }

  // The dialog carries the view's current source. Whether the program accepted it is logged by the
  // callback finish_after_handlers runs.
  void open_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::wstring& message) {
    Held<DialogArgs> args(new DialogArgs(source_, kind, message));
    args->belongs_to(this);
    raise("ScriptDialogOpening", args->face());
    args->finish_after_handlers([args, kind] {
      log("dialog " + std::to_string(static_cast<int>(kind)) + " accepted " + (args->accepted() ? "1" : "0"));
    });
  }

 private:
  // Every version from ICoreWebView2 to ICoreWebView2_27, all answered by the single table below.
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

  // The checks run in a fixed order: a call on a closed view first, then the scenario's failure,
  // then a null out pointer. A call after close therefore does not count toward a fail directive.
  static HRESULT STDMETHODCALLTYPE get_settings(void* face, ICoreWebView2Settings** out) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("get_Settings"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("get_Settings"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    *out = self_of<WebView>(face)->settings_->give<ICoreWebView2Settings>();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_profile(void* face, ICoreWebView2Profile** out) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("get_Profile"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("get_Profile"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    *out = self_of<WebView>(face)->profile_->give<ICoreWebView2Profile>();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_source(void* face, LPWSTR* out) { return put_text(out, self_of<WebView>(face)->source_); }
  // Checks and logs now, but posts the navigation itself, so NavigationStarting reaches the
  // program only after Navigate has returned. The posted lambda keeps the view alive until then.
  static HRESULT STDMETHODCALLTYPE navigate(void* face, LPCWSTR uri) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("Navigate"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("Navigate"); FAILED(failed)) return failed;
    if (!uri) return E_INVALIDARG;
    log("navigate " + utf8(uri));
    Held<WebView> self(self_of<WebView>(face));
    post([self, target = std::wstring(uri)] { self->navigate_to(target, false); });
    return S_OK;
  }
  // Navigates to the current source_ again. Its document load is what lets steps stopped by a
  // render process exit go on.
  static HRESULT STDMETHODCALLTYPE reload(void* face) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("Reload"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("Reload"); FAILED(failed)) return failed;
    log("reload");
    Held<WebView> self(self_of<WebView>(face));
    post([self] { self->navigate_to(self->source_, false); });
    return S_OK;
  }
  // Returns whatever after_close gives, and nothing else.
  static HRESULT STDMETHODCALLTYPE stop(void* face) { return self_of<WebView>(face)->after_close("Stop"); }
  // scripts_ grows even when no handler is given, so the N-th call's id is script-N. For example,
  // the third script added gets script-3 whatever happened to the first two.
  static HRESULT STDMETHODCALLTYPE add_script(void* face, LPCWSTR script,
                                              ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("AddScriptToExecuteOnDocumentCreated"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("AddScriptToExecuteOnDocumentCreated"); FAILED(failed)) return failed;
    if (!script) return E_INVALIDARG;
    auto* self = self_of<WebView>(face);
    ++self->scripts_;
    log("script-added " + escaped(utf8(script)));
    if (!done) return S_OK;
    // Decided in the order of the calls, also for a completion that is held.
    const HRESULT result = Scenario::get().failure("script-added");
    std::function<void()> complete = [handler = Unknown(done), id = L"script-" + std::to_wstring(self->scripts_),
                                      result] {
      log("script-added-completed " + std::to_string(static_cast<long>(result)));
      invoke(handler, result, FAILED(result) ? nullptr : id.c_str());
    };
    const ScriptCompletionHold hold = Scenario::get().hold_script_added();
    // Only the first script completion of the whole page is ever held. exchange sets script_held
    // and returns its old value, so later completions are posted as usual.
    if (hold == ScriptCompletionHold::none || std::exchange(page().script_held, true)) {
      post(std::move(complete));
      return S_OK;
    }
    log("script-added-held");
    page().held_script_completions.emplace_back(self, std::move(complete));
    // The browser exit is posted after the completion is held, and it is skipped if the view has
    // closed by the time it runs.
    if (hold == ScriptCompletionHold::past_browser_exit) {
      post([view = Held<WebView>(self)] {
        if (!view->closed_) view->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      });
    }
    return S_OK;
  }
  // Accepts any id, null included, and changes nothing but the log.
  static HRESULT STDMETHODCALLTYPE remove_script(void*, LPCWSTR id) {
    log("script-removed " + utf8(id ? id : L""));
    return S_OK;
  }
  // After the closed and failure checks, the text must parse as JSON, or the call gives
  // E_INVALIDARG. A valid message is recorded in page().posted. If it holds the text an await step
  // waits for, the wait is cleared and the steps resume before this returns.
  static HRESULT STDMETHODCALLTYPE post_json(void* face, LPCWSTR json) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("PostWebMessageAsJson"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("PostWebMessageAsJson"); FAILED(failed)) return failed;
    if (!json) return E_INVALIDARG;
    const std::string text = utf8(json);
    if (!nlohmann::json::accept(text)) {
      log("post-refused " + escaped(text));
      return E_INVALIDARG;
    }
    log("posted " + escaped(text));
    auto& p = page();
    p.posted.push_back(text);
    if (!p.awaiting.empty() && text.find(p.awaiting) != std::string::npos) {
      p.awaiting.clear();
      continue_steps();
    }
    return S_OK;
  }
  // Has no fail directive of its own; the text is only logged.
  static HRESULT STDMETHODCALLTYPE post_string(void* face, LPCWSTR text) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("PostWebMessageAsString"); FAILED(closed)) return closed;
    if (!text) return E_INVALIDARG;
    log("posted-string " + escaped(utf8(text)));
    return S_OK;
  }
  // Matches the requests of documents (and their dedicated workers), not those of shared or
  // service workers.
  static HRESULT STDMETHODCALLTYPE add_filter(void* face, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("AddWebResourceRequestedFilter"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("AddWebResourceRequestedFilter"); FAILED(failed)) return failed;
    if (!uri) return E_INVALIDARG;
    log("filter " + utf8(uri) + " " + std::to_string(static_cast<int>(context)));
    // Stored with DOCUMENT as its only source kind, which keeps worker requests out of this
    // filter.
    self_of<WebView>(face)->filters_.push_back({uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT});
    return S_OK;
  }
  // Removes only filters whose source kinds are exactly DOCUMENT, as add_filter stores them.
  static HRESULT STDMETHODCALLTYPE remove_filter(void* face, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    return remove_filter_with_sources(face, uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
  }
  static HRESULT STDMETHODCALLTYPE add_filter_with_sources(void* face, LPCWSTR uri,
                                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) {
    if (HRESULT closed = self_of<WebView>(face)->after_close("AddWebResourceRequestedFilterWithRequestSourceKinds"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("AddWebResourceRequestedFilterWithRequestSourceKinds"); FAILED(failed)) {
      return failed;
    }
    if (!uri) return E_INVALIDARG;
    log("filter " + utf8(uri) + " " + std::to_string(static_cast<int>(context)) + " sources " +
        std::to_string(static_cast<unsigned>(sources)));
    self_of<WebView>(face)->filters_.push_back({uri, context, sources});
    return S_OK;
  }
  // Removes every filter whose URI, context and source kinds all match exactly; if none matches,
  // it still returns S_OK. It neither checks for close nor consults the scenario.
  static HRESULT STDMETHODCALLTYPE remove_filter_with_sources(void* face, LPCWSTR uri,
                                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                              COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) {
    if (!uri) return E_INVALIDARG;
    log("filter-removed " + utf8(uri));
    std::erase_if(self_of<WebView>(face)->filters_, [&](const Filter& filter) {
      return filter.uri == uri && filter.context == context && filter.sources == sources;
    });
    return S_OK;
  }
  // Gives the program's own process id.
  static HRESULT STDMETHODCALLTYPE get_process_id(void*, UINT32* out) { return put_value<UINT32>(out, GetCurrentProcessId()); }
  static HRESULT STDMETHODCALLTYPE get_title(void*, LPWSTR* out) { return put_text(out, L""); }
  static HRESULT STDMETHODCALLTYPE get_environment(void* face, ICoreWebView2Environment** out);

  // One ICoreWebView2_27 table serves all 27 listed interfaces, because each version's vtable
  // begins with the slots of the version before. Methods not set here keep what refusing_vtable
  // gave them.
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
      set_slot(v.AddWebResourceRequestedFilterWithRequestSourceKinds, &add_filter_with_sources);
      set_slot(v.RemoveWebResourceRequestedFilterWithRequestSourceKinds, &remove_filter_with_sources);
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
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources;
  };
  std::vector<Filter> filters_;
  // Requests whose handlers took a deferral, with their URIs, kept so close can report those still
  // waiting. Only close empties the list.
  std::vector<std::pair<Held<ResourceRequestedArgs>, std::wstring>> deferred_requests_;  // by the program
  std::wstring source_;
  int scripts_ = 0;
  // Counts documents shown, and supplies the id that ContentLoading and NavigationCompleted share.
  UINT64 navigations_ = 0;
  bool closed_ = false;
  bool closed_by_program_ = false;  // its controller's Close, not only a browser exit
  bool browser_exit_reported_ = false;  // the program was told its browser process exited
  // Set by the controller through when_browser_lost; lose_browser runs it once and clears it.
  std::function<void()> browser_lost_;
};

}  // namespace standin
