#include "app/shell/gtk/shell_window.hpp"

#include <libsoup/soup.h>
#include <openssl/crypto.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "app/commands/wiped_text.hpp"
#include "app/config/app_icon.hpp"
#include "app/config/main_window_settings.hpp"
#include "app/shell/page_asset_server.hpp"
#include "app/shell/page_bridge_script.hpp"
#include "app/shell/page_navigation.hpp"
#include "app/shell/gtk/uri_list.hpp"

namespace vyre {
namespace {

constexpr std::string_view DRAG_DROP_EVENT = "vyre://drag-drop";

std::string to_js_json(const nlohmann::json& value) {
  // ASCII-only output keeps the text a valid script whatever the payload holds.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    // The arguments may hold a password: the copy is wiped before it goes back to the heap.
    if (raw) OPENSSL_cleanse(raw, std::strlen(raw));
    g_free(raw);
  }
  if (value) g_object_unref(value);
  return text;
}

// A request's number, as the page's bridge counts them: a whole number from 1 on that a double
// holds exactly. Anything else is no request of the bridge's.
std::optional<std::uint64_t> request_id(JSCValue* message) {
  JSCValue* value = jsc_value_object_get_property(message, "id");
  std::optional<std::uint64_t> id;
  if (value && jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    constexpr double LARGEST_EXACT = 9007199254740991.0;  // 2^53 - 1
    if (number >= 1 && number <= LARGEST_EXACT && number == std::floor(number)) {
      id = static_cast<std::uint64_t>(number);
    }
  }
  if (value) g_object_unref(value);
  return id;
}

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

}  // namespace

ShellWindow::ShellWindow(std::shared_ptr<MainThreadQueue> queue, const AssetTable& assets,
                         PageRequestHandler handler, ShellWindowOptions options)
    : queue_(std::move(queue)), assets_(assets), handler_(std::move(handler)), options_(options) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, MAIN_WINDOW.title.data());
  gtk_window_set_default_size(window_, MAIN_WINDOW.width, MAIN_WINDOW.height);
  GdkGeometry hints{};
  hints.min_width = MAIN_WINDOW.min_width;
  hints.min_height = MAIN_WINDOW.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, MAIN_WINDOW.resizable);
  gtk_window_set_decorated(window_, MAIN_WINDOW.decorations);
  if (MAIN_WINDOW.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (MAIN_WINDOW.dark_theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  set_window_icon();
  build_web_view();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
}

void ShellWindow::set_window_icon() {
  // Any failure leaves the window without an icon; nothing is reported.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
  if (!loader) return;
  gdk_pixbuf_loader_set_size(loader, 64, 64);
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(APP_ICON_SVG.data()), APP_ICON_SVG.size(), nullptr);
  const bool loaded = gdk_pixbuf_loader_close(loader, nullptr) && written;
  if (GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    gtk_window_set_icon(window_, icon);
  }
  g_object_unref(loader);
}

ShellWindow::~ShellWindow() {
  if (drag_.leave_source) g_source_remove(drag_.leave_source);
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  if (web_context_) g_object_unref(web_context_);
}

void ShellWindow::build_web_view() {
  // Nothing of the page (storage, cache, cookies) is written to disk.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, PAGE_SCHEME.data(), &ShellWindow::on_scheme_request,
                                         this, nullptr);


  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(
      PAGE_BRIDGE_SCRIPT.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* links = webkit_user_script_new(
      PAGE_LINK_SCRIPT.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, links);
  webkit_user_script_unref(links);
  const std::string signal = "script-message-received::" + std::string(PAGE_MESSAGE_HANDLER);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&ShellWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, PAGE_MESSAGE_HANDLER.data());

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", options_.developer_tools ? TRUE : FALSE,
      "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      "enable-write-console-messages-to-stdout", options_.developer_tools ? TRUE : FALSE,
      nullptr);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&ShellWindow::on_decide_policy), this);
  g_signal_connect(web_view_, "context-menu", G_CALLBACK(&ShellWindow::on_context_menu), this);
  g_signal_connect(web_view_, "script-dialog", G_CALLBACK(&ShellWindow::on_script_dialog), this);
  g_signal_connect(web_view_, "web-process-terminated",
                   G_CALLBACK(&ShellWindow::on_web_process_terminated), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event,
                                                             gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<ShellWindow*>(self)->page_load_;
                   }),
                   this);
  // Closing the window takes the view down while the program is still on its way out: the
  // clipboard hand-over after the loop can run a loop of its own, which drains the queue.
  g_signal_connect(web_view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<ShellWindow*>(self)->web_view_ = nullptr;
                   }),
                   this);
  connect_drag_and_drop();
}

void ShellWindow::show() {
  const std::string start = std::string(PAGE_ORIGIN_PREFIX) + std::string(MAIN_WINDOW.page);
  webkit_web_view_load_uri(web_view_, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

void ShellWindow::emit_to_page(std::string_view event, const nlohmann::json& payload) {
  if (!web_view_) return;  // the window is closed: no page to tell
  nlohmann::json message = {{"event", event}, {"payload", payload}};
  const std::string script = std::string(PAGE_EVENT_FUNCTION) + " && " +
                             std::string(PAGE_EVENT_FUNCTION) + "(" + to_js_json(message) + ");";
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- requests from the page ---------------------------------------------------------------

void ShellWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                             gpointer self) {
  static_cast<ShellWindow*>(self)->handle_message(webkit_javascript_result_get_js_value(message));
}

// The message is read here and now, while the engine holds it. Nothing of the engine's script
// context is kept for the answer: the engine lets that context go once it has been idle a few
// seconds, and a context kept beyond that, released later beside the engine's next one, tears the
// process down. So the answer goes back as a call of the page's reply function, the way events do.
void ShellWindow::handle_message(JSCValue* message) {
  if (!web_view_) return;
  // Only our own page may reach the back end; anything else that managed to load gets no answer.
  const char* uri = webkit_web_view_get_uri(web_view_);
  if (!uri || !is_page_address(uri, PAGE_ORIGIN_PREFIX)) return;
  if (!jsc_value_is_object(message)) return;
  const std::optional<std::uint64_t> id = request_id(message);
  if (!id) return;  // no number to answer under
  std::string name = property_text(message, "cmd");
  const WipedText args(property_text(message, "args"));  // parsed before the handler returns

  // The answer may come from any thread; it travels back through the main-thread queue, behind
  // any event the command sent before answering, and reaches only the page load that asked.
  auto queue = queue_;
  Responder::Callback callback = [queue, window = std::weak_ptr<ShellWindow*>(self_), load = page_load_,
                                  id = *id](CommandAnswer answer) {
    std::string text = answer ? "{\"ok\":true,\"value\":" + *answer + "}"
                              : to_js_json({{"ok", false}, {"error", answer.error()}});
    queue->post([window, load, id, text = std::move(text)] {
      if (const auto self = window.lock()) (*self)->answer_page(load, id, text);
    });
  };
  handler_(std::move(name), args.view(), std::move(callback));
}

void ShellWindow::answer_page(std::uint64_t load, std::uint64_t id, const std::string& answer) {
  if (!web_view_ || load != page_load_) return;  // the window closed, or the page that asked went
  // The answer travels as a string the page parses, never as script text of its own.
  const std::string script = std::string(PAGE_REPLY_FUNCTION) + " && " +
                             std::string(PAGE_REPLY_FUNCTION) + "(" + std::to_string(id) + "," +
                             to_js_json(answer) + ");";
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- the page's own scheme ----------------------------------------------------------------

void ShellWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<ShellWindow*>(self)->serve(request);
}

void ShellWindow::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse response = serve_page_asset(assets_, path ? path : "/");
  const gsize size = response.body.size();
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  // The engine takes this as the bare MIME type. Module scripts are UTF-8 by definition, and the
  // page and its style sheet declare or inherit UTF-8. (No "nosniff" header: with it the engine
  // drops the style sheet of a custom-scheme response.)
  const std::string mime = response.content_type.substr(0, response.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(reply, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              response.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

// --- navigation, menus, dialogs -----------------------------------------------------------

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  return static_cast<ShellWindow*>(self)->decide_policy(decision, type) ? TRUE : FALSE;
}

bool ShellWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  // The window only ever shows our page: no other site, no dropped file, no new window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && is_page_address(uri, PAGE_ORIGIN_PREFIX)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return true;
}

gboolean ShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                      WebKitHitTestResult*, gpointer self) {
  // TRUE suppresses the engine's menu (back, reload, inspect…) outside development builds.
  return static_cast<ShellWindow*>(self)->options_.developer_tools ? FALSE : TRUE;
}

gboolean ShellWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  return static_cast<ShellWindow*>(self)->show_script_dialog(dialog) ? TRUE : FALSE;
}

bool ShellWindow::show_script_dialog(WebKitScriptDialog* dialog) {
  // alert and confirm become native message boxes; prompt and the leave-page question keep the
  // engine's own handling.
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), MAIN_WINDOW.title.data());
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  return true;
}

void ShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer) {
  // The page's state lives in the back end; a crashed renderer simply starts the page again.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// --- files dragged onto the window --------------------------------------------------------

void ShellWindow::connect_drag_and_drop() {
  // Connected before the web view's own handlers, which would otherwise navigate to a dropped
  // file; drags that carry no files (text, page elements) are left to the engine.
  auto* widget = GTK_WIDGET(web_view_);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(&ShellWindow::on_drag_motion), this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(&ShellWindow::on_drag_leave), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(&ShellWindow::on_drag_drop), this);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(&ShellWindow::on_drag_data_received),
                   this);
}

void ShellWindow::emit_drag(std::string_view type, const std::vector<std::string>& paths, double x,
                            double y) {
  nlohmann::json payload = {{"type", type}};
  if (type == "over") {
    payload["position"] = {{"x", x}, {"y", y}};
  } else if (type != "leave") {
    payload["paths"] = paths;
  }
  emit_to_page(DRAG_DROP_EVENT, payload);
}

gboolean ShellWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y,
                                     unsigned time, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!offers_uri_list(context)) return FALSE;
  if (self->drag_.leave_source) {  // a leave followed by motion was only a flicker
    g_source_remove(self->drag_.leave_source);
    self->drag_.leave_source = 0;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!self->drag_.inside) {
    self->drag_ = DragState{.inside = true};
    // The paths of "enter" arrive with the data; "over" waits until then.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (self->drag_.entered) {
    self->emit_drag("over", {}, x, y);
  }
  return TRUE;
}

void ShellWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, unsigned, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!offers_uri_list(context) || !self->drag_.inside) return;
  // GTK sends a leave just before every drop; the leave is reported only if no drop follows.
  if (self->drag_.leave_source) g_source_remove(self->drag_.leave_source);
  self->drag_.leave_source = g_idle_add(
      +[](gpointer d) -> gboolean {
        auto* me = static_cast<ShellWindow*>(d);
        me->drag_.leave_source = 0;
        if (!me->drag_.dropping) {
          const bool entered = me->drag_.entered;
          me->drag_ = DragState{};
          if (entered) me->emit_drag("leave", {}, 0, 0);
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean ShellWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int,
                                   unsigned time, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!offers_uri_list(context)) return FALSE;
  self->drag_.dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void ShellWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, int, int,
                                        GtkSelectionData* selection, unsigned, unsigned time,
                                        gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!offers_uri_list(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  const int length = gtk_selection_data_get_length(selection);
  if (const guchar* bytes = gtk_selection_data_get_data(selection); bytes && length > 0) {
    paths = paths_from_uri_list(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  }
  if (self->drag_.dropping) {
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    self->drag_ = DragState{};
    self->emit_drag("drop", paths, 0, 0);
    return;
  }
  if (self->drag_.inside && !self->drag_.entered) {
    self->drag_.entered = true;
    self->emit_drag("enter", paths, 0, 0);
  }
}

}  // namespace vyre
