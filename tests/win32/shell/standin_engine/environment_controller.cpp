// The stand-in engine's environment and the controllers it makes: the controller's own window
// inside the program's, its creation completed later (or held until the parent window is gone),
// and the environment's creation, where the engine starts.
#include <string>
#include <utility>

#include "engine_parts.hpp"
#include "web_resource.hpp"
#include "web_view.hpp"

namespace standin {

// Made here, where the environment, controller and web view it holds are whole.
Page& page() {
  // Allocated once and never deleted, so the Page and what it holds are never released at exit.
  static auto* p = new Page;
  return *p;
}

// --- the environment and what it makes ----------------------------------------------------

// What the program asks of a controller before it is made: its profile and whether it is private.
class ControllerOptions final : public Part {
 public:
  ControllerOptions() : Part("controller-options", {STANDIN_INTERFACE(ICoreWebView2ControllerOptions)}, &table()) {}
  // Reads the map directly, so a flag never put counts as not private here.
  bool in_private() const {
    auto found = flags.find("IsInPrivateModeEnabled");
    return found != flags.end() && found->second;
  }

 private:
  static HRESULT STDMETHODCALLTYPE get_name(void* face, LPWSTR* out) { return put_text(out, self_of<ControllerOptions>(face)->name_); }
  static HRESULT STDMETHODCALLTYPE put_name(void* face, LPCWSTR name) {
    // A null name is kept as the empty string.
    self_of<ControllerOptions>(face)->name_ = name ? name : L"";
    log("controller-options ProfileName " + utf8(self_of<ControllerOptions>(face)->name_));
    return S_OK;
  }
  // Built once on first use and shared by every options object; the Environment and Controller
  // tables follow the same pattern.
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

// The fourteen environment interfaces are all served by one table, the Environment14 one, whose
// layout begins with the slots of the earlier ones.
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
  // Defined further down, once Controller is a complete type, since it constructs one.
  static HRESULT STDMETHODCALLTYPE create_controller(void* face, HWND parent,
                                                     ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done);
  static HRESULT STDMETHODCALLTYPE create_options(void*, ICoreWebView2ControllerOptions** out) {
    // The scenario's failure is checked before the out pointer, so a failing scenario wins even
    // when out is null.
    if (HRESULT failed = Scenario::get().failure("CreateCoreWebView2ControllerOptions"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    *out = (new ControllerOptions)->give<ICoreWebView2ControllerOptions>();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE create_controller_with_options(
      void* face, HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    if (HRESULT failed = Scenario::get().failure("CreateCoreWebView2ControllerWithOptions"); FAILED(failed)) return failed;
    // Logs whether the options asked for private mode, then takes the plain path, so the
    // CreateCoreWebView2Controller failure check, parent check and logging apply here too.
    if (!options) return E_INVALIDARG;
    log(std::string("controller-with-options private ") +
        (self_of<ControllerOptions>(options)->in_private() ? "1" : "0"));
    return create_controller(face, parent, done);
  }
  static HRESULT STDMETHODCALLTYPE create_response(void*, IStream* content, int status, LPCWSTR reason,
                                                   LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    if (HRESULT failed = Scenario::get().failure("CreateWebResourceResponse"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    // Null reason or headers are kept as empty strings.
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

// Defined here, where Environment is a complete type, since it hands out the web view's
// environment.
HRESULT STDMETHODCALLTYPE WebView::get_environment(void* face, ICoreWebView2Environment** out) {
  if (!out) return E_POINTER;
  *out = self_of<WebView>(face)->environment_->give<ICoreWebView2Environment>();
  return S_OK;
}

// --- the controller ------------------------------------------------------------------------

constexpr wchar_t VIEW_CLASS[] = L"VyreStandinEngineView";

class Controller final : public Part {
 public:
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
    // Runs for every controller; once the class exists, later registrations fail and the first one
    // stays in use.
    RegisterClassW(&window_class);
    // Created with zero size; put_Bounds gives it its place and size.
    window_ = CreateWindowExW(0, VIEW_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                              window_class.hInstance, nullptr);
    // Lets view_procedure find this controller from the window; when creation failed window_ stays
    // null, and the drop target below gets a null window.
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The engine's own drop target on its window; its drops reach the page: files through the
    // page's drop message, text into the field under the pointer.
    drop_target_ = new EngineDropTarget(
        window_,
        [this] {
          auto found = flags.find("AllowExternalDrop");
          // A flag never put counts as allowed, as flag_default gives for AllowExternalDrop.
          return found == flags.end() || found->second;
        },
        [](std::vector<std::wstring> paths) {
          WebView* view = page().view.get();
          // Files reach the page as its drop message, with the paths passed along beside it.
          if (view && !view->closed()) view->receive_message(view->source(), L"{\"kind\":\"drop\"}", std::move(paths));
        },
        [](std::wstring text) {
          WebView* view = page().view.get();
          // Text is only logged, escaped, and only while the newest web view is open.
          if (view && !view->closed()) log("page-text " + escaped(utf8(text)));
        });
    // Registered now only when the scenario times it at creation.
    if (Scenario::get().engine_drop_target() == EngineDropTargetTime::creation) drop_target_->register_once();
  }
  // Its last reference given back: "Close is implicitly run" (the controller's documentation).
  ~Controller() override {
    log("controller-freed");
    if (view_) {
      // Detaches the browser-loss callback, which captures this controller, so the web view cannot
      // call lose_browser on it once it is freed.
      view_->when_browser_lost(nullptr);
      // The view is closed here only if neither Close nor a browser loss already closed the
      // controller.
      if (!closed_) view_->close();
    }
    // The drop target is closed while the window still exists, before forget_window destroys it.
    close_drop_target();
    forget_window();
  }
  bool closed() const override { return closed_; }
  bool closed_by_program() const override { return closed_by_program_; }
  bool browser_exit_reported() const override { return view_ && view_->browser_exit_reported(); }

  // Completes the creation: with the controller, or with `failure` and none.
  void complete(HRESULT failure) {
    // Taking created_ out makes completion one-shot: a later call, such as a posted E_ABORT after
    // a normal completion, finds it empty and returns.
    Unknown created = std::exchange(created_, Unknown());
    if (!created) return;
    if (FAILED(failure)) {
      log("controller-created " + std::to_string(static_cast<long>(failure)));
      // On failure the program's handler gets the HRESULT and a null controller, and nothing on
      // the page changes.
      invoke(created, failure, static_cast<void*>(nullptr));
      return;
    }
    view_ = Held<WebView>(new WebView(environment_.get()));
    // A browser that exits takes the controller to the closed state with it.
    view_->when_browser_lost([this] { lose_browser(); });
    // The page now names this controller's view, window and drop target as the newest, and is not
    // ready until the new view's page is.
    page().view = view_;
    page().view_window = window_;
    page().view_drop_target = drop_target_;
    page().ready = false;
    log("controller-created 0");
    // controller_made runs after the program's handler returns, so a dialog it shows from there
    // can be closed.
    invoke(created, S_OK, face());
    controller_made();
  }

 private:
  void close_drop_target() {
    // Taking the pointer makes this run once per target; the page's pointer is cleared only if it
    // still names this target and not a newer controller's.
    if (EngineDropTarget* target = std::exchange(drop_target_, nullptr)) {
      if (page().view_drop_target == target) page().view_drop_target = nullptr;
      target->close();
    }
  }
  void forget_window() {
    if (HWND window = std::exchange(window_, nullptr)) {
      // Clearing the user data first means the WM_DESTROY that DestroyWindow sends finds no
      // controller, so no "parent-window-gone" is logged and no E_ABORT is posted.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      // The window may already be gone with its parent.
      if (IsWindow(window)) DestroyWindow(window);
    }
  }
  static LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY) {
      if (auto* self = reinterpret_cast<Controller*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        // The parent's destruction took this window: window_ is cleared so forget_window and the
        // other methods skip it.
        self->window_ = nullptr;
        log("parent-window-gone");
        // A creation still under way ends with E_ABORT, as the engine's does.
        if (self->created_) {
          // The Held copy keeps the controller alive until the posted completion runs, even if
          // everything else lets go of it first.
          Held<Controller> keep(self);
          post([keep] {
            keep->complete(E_ABORT);
            // The page's pending controller is dropped only if it is still this one.
            if (page().pending_controller.get() == keep.get()) page().pending_controller.reset();
          });
        }
      }
    }
    return DefWindowProcW(window, message, w, l);
  }

  // Its browser process exited: "the WebView automatically moves to the Closed state" (the
  // process failure's documentation). Its window and drop target go at once; the program gives
  // the controller back by letting go of it (a Close once the program was told of the exit is a
  // call after it, as any other).
  void lose_browser() {
    // Runs once; closed_ makes later methods fail, while closed_by_program_ stays false so their
    // late calls are logged as made after (or before reporting) the browser's exit.
    if (std::exchange(closed_, true)) return;
    log("controller-lost-browser");
    drop_handlers();
    close_drop_target();
    forget_window();
  }

  // Getters do not check for close and keep answering with the last values.
  static HRESULT STDMETHODCALLTYPE get_visible(void* face, BOOL* out) { return put_value<BOOL>(out, self_of<Controller>(face)->visible_); }
  static HRESULT STDMETHODCALLTYPE put_visible(void* face, BOOL visible) {
    if (HRESULT closed = self_of<Controller>(face)->after_close("put_IsVisible"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("put_IsVisible"); FAILED(failed)) return failed;
    self_of<Controller>(face)->visible_ = visible != FALSE;
    log(std::string("controller IsVisible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_bounds(void* face, RECT* out) { return put_value(out, self_of<Controller>(face)->bounds_); }
  static HRESULT STDMETHODCALLTYPE put_bounds(void* face, RECT bounds) {
    if (HRESULT closed = self_of<Controller>(face)->after_close("put_Bounds"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("put_Bounds"); FAILED(failed)) return failed;
    auto* self = self_of<Controller>(face);
    self->bounds_ = bounds;
    if (self->window_) {
      // Width and height come from the rectangle's edges: {10, 20, 810, 620} puts the window at
      // (10, 20), 800 by 600, without repainting, and logs "800x600".
      MoveWindow(self->window_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    }
    log("controller Bounds " + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  // Always 1.0; no zoom is kept.
  static HRESULT STDMETHODCALLTYPE get_zoom(void*, double* out) { return put_value(out, 1.0); }
  static HRESULT STDMETHODCALLTYPE move_focus(void* face, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (HRESULT closed = self_of<Controller>(face)->after_close("MoveFocus"); FAILED(closed)) return closed;
    if (HRESULT failed = Scenario::get().failure("MoveFocus"); FAILED(failed)) return failed;
    auto* self = self_of<Controller>(face);
    if (self->window_) SetFocus(self->window_);
    log("controller MoveFocus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_parent(void* face, HWND* out) {
    auto* self = self_of<Controller>(face);
    // The parent is asked of the engine's own window, so once that window is gone the answer is
    // null.
    return put_value(out, self->window_ ? GetParent(self->window_) : nullptr);
  }
  static HRESULT STDMETHODCALLTYPE notify_moved(void* face) {
    // S_OK while open; once closed it logs the late call and answers ERROR_INVALID_STATE.
    return self_of<Controller>(face)->after_close("NotifyParentWindowPositionChanged");
  }
  static HRESULT STDMETHODCALLTYPE close(void* face) {
    // The scenario's failure is checked first, even on a closed controller.
    if (HRESULT failed = Scenario::get().failure("Close"); FAILED(failed)) return failed;
    auto* self = self_of<Controller>(face);
    // Closing one its browser took with it is harmless, but a call on a closed controller all
    // the same: logged as late.
    if (!self->closed_by_program_) self->note_late_call("Close");
    // A second Close from the program returns S_OK and does nothing more, with no log.
    if (std::exchange(self->closed_by_program_, true)) return S_OK;
    self->closed_ = true;
    // Logs how many handlers are running, which shows a Close made from inside a handler.
    log("controller-closed handlers-running " + std::to_string(HandlerRunning::count()));
    // The view closes first, then handlers are dropped, then the drop target is revoked while the
    // window still exists, and last the window goes.
    if (self->view_) self->view_->close();
    self->drop_handlers();
    self->close_drop_target();
    self->forget_window();
    return S_OK;
  }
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
  static HRESULT STDMETHODCALLTYPE put_background(void* face, COREWEBVIEW2_COLOR colour) {
    if (HRESULT closed = self_of<Controller>(face)->after_close("put_DefaultBackgroundColor"); FAILED(closed)) {
      return closed;
    }
    if (HRESULT failed = Scenario::get().failure("put_DefaultBackgroundColor"); FAILED(failed)) return failed;
    self_of<Controller>(face)->background_ = colour;
    // Logged as A,R,G,B; the starting colour logs "255,255,255,255".
    log("controller DefaultBackgroundColor " + std::to_string(colour.A) + "," + std::to_string(colour.R) + "," +
        std::to_string(colour.G) + "," + std::to_string(colour.B));
    return S_OK;
  }
  // One table, the Controller4 one, serves all four controller interfaces.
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

  // Holding the environment keeps it alive while any controller it made is.
  Held<Environment> environment_;
  Held<WebView> view_;
  // Not empty only while the creation has not been completed.
  Unknown created_;
  HWND window_ = nullptr;
  EngineDropTarget* drop_target_ = nullptr;
  RECT bounds_{};
  bool visible_ = true;
  bool closed_ = false;             // its methods fail: closed by the program or by a browser exit
  bool closed_by_program_ = false;  // Close was called
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

HRESULT STDMETHODCALLTYPE Environment::create_controller(
    void* face, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  if (HRESULT failed = Scenario::get().failure("CreateCoreWebView2Controller"); FAILED(failed)) return failed;
  // A null handler or a parent that is no longer a window is refused before any controller or
  // window is made.
  if (!done || !IsWindow(parent)) return E_INVALIDARG;
  log("create-controller");
  Held<Controller> controller(new Controller(self_of<Environment>(face), parent, Unknown(done)));
  // A held controller is not completed now; it waits in the page until its window's WM_DESTROY
  // posts the E_ABORT completion.
  if (Scenario::get().hold_controller()) {
    page().pending_controller = controller;  // completed once the parent window is gone
    return S_OK;
  }
  // Otherwise completion is posted; the scenario may make it fail with its "controller-created"
  // result, and the captured Held keeps the controller alive until then.
  post([controller] { controller->complete(Scenario::get().failure("controller-created")); });
  return S_OK;
}

void create_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // The environment is made later, on the posted call, with the program's handler kept alive until
  // then.
  post([handler = Unknown(done)] {
    const HRESULT result = Scenario::get().failure("environment-created");
    if (FAILED(result)) {
      invoke(handler, result, static_cast<void*>(nullptr));
      return;
    }
    // Replaces the page's environment with the newest; controllers already made keep the one they
    // hold.
    page().environment = Held<Environment>(new Environment);
    log("environment-created");
    invoke(handler, S_OK, page().environment->face());
  });
}

}  // namespace standin
