// The main window's exchange with the page: its requests, read from web messages and handed to
// the back end from the queue, their answers to the document that asked, the back end's events,
// and the page's alert and confirm as native boxes.
#include <string>
#include <utility>
#include <variant>

#include "app/commands/page_router.hpp"
#include "app/config/main_window_settings.hpp"
#include "app/platform/win32_text.hpp"
#include "app/shell/page_navigation.hpp"
#include "app/shell/win32/engine_text.hpp"
#include "app/shell/win32/shell_window.hpp"
#include "app/shell/win32/web_message_format.hpp"

namespace vyre::win32 {
namespace {

void wipe(std::string& text) {
  text.resize(text.capacity());
  SecureZeroMemory(text.data(), text.size());
  text.clear();
}

}  // namespace

// --- requests from the page ---------------------------------------------------------------

void ShellWindow::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only our own page may reach the back end; anything else that managed to load is ignored.
  EngineText source;
  if (FAILED(args->get_Source(source.put())) || !is_page_address(narrow(source.view()), PAGE_ORIGIN)) {
    return;
  }
  EngineText json;
  if (FAILED(args->get_WebMessageAsJson(json.put(/*wipe=*/true)))) return;
  // The arguments may hold a password: every copy of the message is wiped before it is freed.
  std::string text = narrow(json.view());
  auto message = parse_page_message(text);
  wipe(text);
  if (!message) {
    if (message.error().id) post_to_page(reply_message(*message.error().id, std::unexpected(message.error().text)));
    return;
  }
  if (std::holds_alternative<PageDrop>(*message)) {
    receive_drop(args);
    return;
  }
  auto& request = std::get<PageRequest>(*message);
  const std::uint64_t id = request.id;
  const PageDocuments::Document asker = documents_.current();
  // The answer may come from any thread; it travels back through the main-thread queue, behind
  // any event the command sent before answering. The request itself is handled from the queue
  // too, outside this engine callback, since a native dialog runs its own message loop.
  auto queue = queue_;
  Responder::Callback reply = [this, queue, id, asker](CommandAnswer answer) mutable {
    queue->post([this, id, asker, text = reply_message(id, answer)] {
      if (!documents_.still_shown(asker)) return;  // that page has gone since (reloaded, or its process exited)
      // The engine refuses an answer that is not JSON; the page still gets its reply.
      if (!post_to_page(text)) post_to_page(reply_message(id, std::unexpected(std::string("malformed answer"))));
    });
  };
  queue_->post([this, generation = generation_, asker, name = std::move(request.cmd),
                args_text = std::move(request.args), reply = std::move(reply)]() mutable {
    // A box asked for by a document that went before this runs (its renderer or its browser
    // exited in the same turn of the engine, or it was reloaded) is not shown: the page that
    // asked cannot take its answer, the page shown now never asked, and the box's modal loop
    // would hold up what the queue holds behind it (after a browser exit, the web view's
    // restart). Any other request still reaches the back end; its answer goes nowhere.
    const bool asker_shown = is_current(generation) && documents_.still_shown(asker);
    if (asker_shown || !opens_native_dialog(name)) handler_(std::move(name), args_text, std::move(reply));
    wipe(args_text);
  });
}

void ShellWindow::show_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
  args->get_Kind(&kind);
  if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) return;  // not accepted: the page gets null
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put()))) return;
  // Shown from the queue, outside the engine's callback, since the box runs its own loop.
  queue_->post([this, kind, deferral, generation = generation_, asker = documents_.current(),
                args = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args)]() mutable {
    // Accepted only while the document that raised it is still shown: one gone while the box
    // was open (its renderer exited, or it was reloaded) has nothing accepted, and the engine is
    // only told the dialog is over. A web view closed or made again meanwhile (also while the
    // box was open, by its browser exiting) takes no more calls: its dialog's arguments and
    // deferral are only let go of.
    const auto answer = [&](bool accept) {
      if (is_current(generation)) {
        if (accept && documents_.still_shown(asker)) args->Accept();
        deferral->Complete();
      }
      args.reset();
      deferral.reset();
    };
    // The document that raised it has gone (its renderer exited, or its browser, before this
    // runs): no box, and nothing accepted for it; the engine, when it still takes calls, is
    // only told the dialog is over.
    if (!is_current(generation) || !documents_.still_shown(asker)) {
      answer(false);
      return;
    }
    if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
      answer(true);
      return;
    }
    EngineText message;
    args->get_Message(message.put());
    const std::wstring text(message.view());
    const std::wstring title = widen(MAIN_WINDOW.title);
    const bool confirm = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
    const int pressed =
        MessageBoxW(window_, text.c_str(), title.c_str(), (confirm ? MB_OKCANCEL : MB_OK) | MB_ICONINFORMATION);
    answer(pressed == IDOK);
  });
}

// --- answers and events to the page -------------------------------------------------------

bool ShellWindow::post_to_page(const std::string& json) {
  if (!web_view_) return true;  // no page yet: nothing to deliver to
  const std::wstring text = widen(json);
  return SUCCEEDED(web_view_->PostWebMessageAsJson(text.c_str()));
}

void ShellWindow::emit_to_page(std::string_view event, const nlohmann::json& payload) {
  post_to_page(event_message(event, payload));
}

}  // namespace vyre::win32
