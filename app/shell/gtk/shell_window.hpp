// The main window: a GTK window holding one WebKit web view that shows the embedded page from
// the "vyre:" scheme, carries the page's requests to the back end, delivers events and answers
// to the page, and turns files dropped on it into drag-and-drop events.
// Thread-safety: construct and use on the GTK main thread only; other threads reach the page
// through the MainThreadQueue (see PageEventSink).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_request.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/main_thread_queue.hpp"
#include "app/shell/page_event_sink.hpp"

namespace vyre {

inline constexpr std::string_view PAGE_SCHEME = "vyre";
inline constexpr std::string_view PAGE_ORIGIN_PREFIX = "vyre://localhost/";

// Receives every request of the page on the main thread: the command name, its arguments as JSON
// text, and the callback that answers it once, from any thread.
using PageRequestHandler =
    std::function<void(std::string name, std::string_view args_json, Responder::Callback reply)>;

struct ShellWindowOptions {
  bool developer_tools = false;  // web inspector and the engine's context menu
};

class ShellWindow {
 public:
  ShellWindow(std::shared_ptr<MainThreadQueue> queue, const AssetTable& assets,
              PageRequestHandler handler, ShellWindowOptions options);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

  // Shows the window and starts loading the start page.
  void show();

  // Delivers {"event", "payload"} to the page's listeners; nothing once the window is closed.
  // Main thread only.
  void emit_to_page(std::string_view event, const nlohmann::json& payload);

 private:
  struct DragState {
    bool inside = false;
    bool entered = false;
    bool dropping = false;
    unsigned leave_source = 0;
  };

  void set_window_icon();
  void build_web_view();
  void connect_drag_and_drop();
  void handle_message(JSCValue* message);
  void answer_page(std::uint64_t load, std::uint64_t id, const std::string& answer);
  void serve(WebKitURISchemeRequest* request);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool show_script_dialog(WebKitScriptDialog* dialog);
  void emit_drag(std::string_view type, const std::vector<std::string>& paths, double x, double y);

  // GTK signal trampolines.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static void on_scheme_request(WebKitURISchemeRequest*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, int, int, unsigned, gpointer);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, unsigned, gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, int, int, unsigned, gpointer);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData*,
                                    unsigned, unsigned, gpointer);

  std::shared_ptr<MainThreadQueue> queue_;
  const AssetTable& assets_;
  PageRequestHandler handler_;
  ShellWindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  DragState drag_;
  // Counts the page's loads: an answer reaches only the load whose request it answers.
  std::uint64_t page_load_ = 0;
  // Answers queued for the page hold this weakly: once the window is gone they reach nothing.
  std::shared_ptr<ShellWindow*> self_ = std::make_shared<ShellWindow*>(this);
};

// Events of the back end, delivered to this window's page.
using PageEventSink = QueuedPageEventSink<ShellWindow>;

}  // namespace vyre
