// The main window on Windows: the Win32 window "main" of the configuration (size, title,
// minimum size, icon, dark frame), and the WebView2 controller filling it, which shows the
// embedded page on its own origin, carries the page's requests to the back end over web
// messages, delivers answers and events to the page, applies the navigation rules, and turns
// files dragged onto the window into drag-and-drop events with their host paths.
// Thread-safety: construct and use on the main (UI) thread only, the thread of the message
// loop; other threads reach the page through the MainThreadQueue (see PageEventSink).
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebView2.h"
#include "app/commands/command_request.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/main_thread_queue.hpp"
#include "app/shell/page_event_sink.hpp"
#include "app/shell/win32/com_handler.hpp"
#include "app/shell/win32/file_drop_target.hpp"
#include "app/shell/win32/page_documents.hpp"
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

// The exit code when the web view was lost for good: its browser process exited again, or it
// could not be made again after the first exit.
inline constexpr int WEB_VIEW_LOST_EXIT_CODE = 2;

struct ShellWindowOptions {
  bool developer_tools = false;  // developer tools and the engine's context menu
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
  // now is returned; one on the way is reported to `failed` (main thread) with its text.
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
  // The browser process exited: the environment and controller are made again, once.
  void restart_web_view();
  // Says the web view is gone (with `reason`, when there is one) and ends with
  // WEB_VIEW_LOST_EXIT_CODE.
  void lose_web_view(const std::string& reason);
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT create_controller(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT configure_web_view();
  // Files dragged from other programs come to the window's own drop targets: registered on the
  // main window and, in place of the engine's, on each window of this thread inside it that
  // holds one, handing the engine's target every drag that carries no files. Runs again after
  // the web view's first navigation; the engine's target left anywhere (or everywhere, on a
  // runtime without ICoreWebView2Controller4) still takes the drop through the page
  // (receive_drop).
  void take_external_drops();
  FileDropTarget::Report drop_report();
  bool holds_drop_target(HWND window) const;
  // Revokes the window's target wherever it is registered (a window already gone is skipped).
  void release_external_drops();
  void fail(std::string text);

  // Web view events.
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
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
  bool closed_ = false;  // the window is gone: nothing more is shown or reported
  std::function<void(std::string)> failed_;
  const WebView2Loader* loader_ = nullptr;
  std::wstring user_data_folder_;
  bool restarted_ = false;
  int exit_code_ = 0;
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
