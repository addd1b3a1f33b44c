// The main window on Windows: the Win32 window "main" of the configuration (size, title,
// minimum size, icon, dark frame), and the WebView2 controller filling it, which shows the
// embedded page on its own origin, carries the page's requests to the back end over web
// messages, delivers answers and events to the page, applies the navigation rules, and turns
// files dragged onto the window into drag-and-drop events with their host paths.
// Its members are defined one concern to a file: shell_window.cpp and the shell_window_*.cpp
// beside it.
// Thread-safety: construct and use on the main (UI) thread only, the thread of the message
// loop; other threads reach the page through the MainThreadQueue (see PageEventSink).
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebView2.h"
#include "app/app_clock.hpp"
#include "app/commands/command_request.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/main_thread_queue.hpp"
#include "app/shell/page_event_sink.hpp"
#include "app/shell/win32/com_handler.hpp"
#include "app/shell/win32/file_drop_target.hpp"
#include "app/shell/win32/page_documents.hpp"
#include "app/shell/win32/renderer_exit_limit.hpp"
#include "app/shell/win32/webview2_loader.hpp"

namespace vyre::win32 {

// The window class of "main", by which tools and tests find the window.
inline constexpr wchar_t MAIN_WINDOW_CLASS[] = L"VyrestoneWindow_main";
// The page's origin: a name under "localhost" that never reaches the network, since every
// request of the origin is answered from the embedded assets.
inline constexpr std::string_view PAGE_ORIGIN = "http://vyrestone.localhost/";

// Receives every request of the page on the main thread: the command name, its arguments as JSON
// text, and the callback that answers it once, from any thread.
using PageRequestHandler =
    std::function<void(std::string name, std::string_view args_json, Responder::Callback reply)>;

// Sizes in logical pixels on every monitor, drawn sharp at its own scale (the window follows
// the monitor's DPI). Call once, before any window exists.
void use_per_monitor_dpi();

// The exit code when the web view was lost for good: its browser process exited again, it
// could not be made again after the first exit, or the page's renderer exited too often
// (RendererExitLimit).
inline constexpr int WEB_VIEW_LOST_EXIT_CODE = 2;
// The exit code when a request of the page could not be answered after the page was shown.
inline constexpr int PAGE_SERVING_FAILURE_EXIT_CODE = 3;

struct ShellWindowOptions {
  bool developer_tools = false;  // developer tools and the engine's context menu
  std::function<MonotonicInstant()> monotonic_now = AppClock().monotonic_now;  // times renderer exits
};

class ShellWindow {
 public:
  // Registers the class and creates the window, hidden. Errors: the system's text.
  static std::expected<std::unique_ptr<ShellWindow>, std::string> create(
      std::shared_ptr<MainThreadQueue> queue, const AssetTable& assets, PageRequestHandler handler,
      ShellWindowOptions options);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  HWND window() const { return window_; }

  // Shows the window, centred on the primary monitor's work area.
  void show();

  // Starts creating the web view in the window; it loads the start page once ready. A failure
  // now is returned; one on the way is reported to `failed` with its text, from the queue once
  // the engine's call that met it has returned.
  HRESULT start_web_view(const WebView2Loader& loader, const std::wstring& user_data_folder,
                         std::function<void(std::string)> failed);

  // Delivers {"event", "payload"} to the page's listeners. Main thread only; dropped while the
  // page does not exist yet.
  void emit_to_page(std::string_view event, const nlohmann::json& payload);

 private:
  ShellWindow(std::shared_ptr<MainThreadQueue> queue, const AssetTable& assets,
              PageRequestHandler handler, ShellWindowOptions options);

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l);
  void fit_web_view();
  // Closes the controller and releases the engine's objects.
  void close_web_view();

  HRESULT create_environment();
  // The browser process exited, and the engine closed the web view with it: from now on nothing
  // reaches that web view, its controller or what its events handed out, no box waiting in the
  // queue for its page is shown (a script dialog's, or one the page asked for: a message box or
  // picker), no answer reaches a page, and it is made again from the queue (restart_web_view).
  // Called from the engine's ProcessFailed handler.
  void let_go_of_exited_web_view();
  // The browser process exited: the environment and controller are made again, once; or the
  // window ends, when the page's renderer had reached its limit before that (in the same turn
  // of the engine).
  void restart_web_view();
  // The page's renderer exited too often (RendererExitLimit): says so and ends with
  // WEB_VIEW_LOST_EXIT_CODE.
  void end_for_renderer_exits();
  // Says the web view is gone (with `reason`, when there is one) and ends with
  // WEB_VIEW_LOST_EXIT_CODE.
  void lose_web_view(const std::string& reason);
  // Closes the web view, shows `text` and closes the window, which ends with `exit_code`.
  void end_window(const std::wstring& text, int exit_code);
  // Whether a completion or handler of the web view made as `generation` still concerns the
  // window: false once the window has closed or that web view was closed or made again.
  bool is_current(std::uint64_t generation) const { return !closed_ && generation == generation_; }
  // `body` as a handler of the web view made now: it does nothing once that web view is gone.
  template <typename Body>
  auto for_current_view(Body body) {
    return [this, generation = generation_, body = std::move(body)](auto... args) -> HRESULT {
      return is_current(generation) ? body(args...) : S_OK;
    };
  }
  HRESULT on_environment(std::uint64_t generation, HRESULT result, ICoreWebView2Environment* environment);
  HRESULT create_controller(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done);
  HRESULT on_controller(std::uint64_t generation, HRESULT result, ICoreWebView2Controller* controller);
  HRESULT configure_web_view();
  // Files dragged from other programs come to the window's own drop targets: registered on the
  // main window and, in place of the engine's, on each window of this thread inside it that
  // holds one, handing the engine's target every drag that carries no files. Runs again after
  // the web view's first navigation; the engine's target left anywhere (or everywhere, on a
  // runtime without ICoreWebView2Controller4) still takes the drop through the page
  // (receive_drop). A window whose registration the engine made its own again is taken again.
  void take_external_drops();
  FileDropTarget::Report drop_report();
  // Whether `window` holds the target the window registered there (OLE's registration says so,
  // not the list of windows taken: the engine may have put its own back since).
  bool holds_drop_target(HWND window) const;
  // Records `target` as registered on `window`, in place of any taken there before.
  void keep_drop_target(HWND window, ComPtr<FileDropTarget> target);
  // Revokes the window's target wherever it is still the one registered (a window already gone,
  // or holding another's target, is left alone).
  void release_external_drops();
  // Reports a failure of creating or serving the web view from the queue, once the engine's
  // call that met it has returned: a message box inside it would run its loop with the engine's
  // call on the stack.
  void fail(std::string text);
  void say_failure(const std::string& text);
  // A request of the page went unanswered: a start-up failure until the page was first shown,
  // else the page serving failure (PAGE_SERVING_FAILURE_EXIT_CODE).
  void say_serving_failure(const std::string& reason);

  // Web view events.
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args, std::uint64_t generation);
  // The asset's response for the request (the "not found" one when the request cannot be
  // read); empty when the engine cannot make it.
  ComPtr<ICoreWebView2WebResourceResponse> asset_response(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT make_fallback_response();
  void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  void receive_drop(ICoreWebView2WebMessageReceivedEventArgs* args);
  void show_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
  // False when the engine refuses the message (text that is not JSON).
  bool post_to_page(const std::string& json);

  std::shared_ptr<MainThreadQueue> queue_;
  const AssetTable& assets_;
  PageRequestHandler handler_;
  ShellWindowOptions options_;
  HWND window_ = nullptr;
  bool closed_ = false;  // the window is gone or ending: nothing more is shown or reported
  std::function<void(std::string)> failed_;
  const WebView2Loader* loader_ = nullptr;
  std::wstring user_data_folder_;
  bool restarted_ = false;
  int exit_code_ = 0;
  std::uint64_t generation_ = 0;  // counts the web views made and closed
  bool page_shown_ = false;  // a document of the page has been shown since the program started
  RendererExitLimit renderer_exits_;
  bool renderer_exits_reached_ = false;  // the window is to end for them, whatever comes meanwhile
  PageDocuments documents_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
  ComPtr<ICoreWebView2WebResourceResponse> fallback_response_;
  struct TakenDrops {
    HWND window;
    ComPtr<FileDropTarget> target;  // registered there
  };
  std::vector<TakenDrops> drop_windows_;
  bool drops_taken_after_navigation_ = false;  // the web view's first navigation has completed
};

// Events of the back end, delivered to this window's page.
using PageEventSink = QueuedPageEventSink<ShellWindow>;

}  // namespace vyre::win32

#endif  // _WIN32
