// The main window's setup of each web view it makes, before the page is loaded: the engine's
// settings (no developer tools unless asked, no autofill, no default dialogs), the page's origin
// served from the embedded assets, the page's messages, the navigation and new-window rules,
// the renderer and browser exits, and the page scripts ahead of the first navigation.
#include <string>
#include <utility>

#include "app/config/main_window_settings.hpp"
#include "app/platform/win32_text.hpp"
#include "app/shell/page_bridge_script.hpp"
#include "app/shell/page_navigation.hpp"
#include "app/shell/win32/com_error.hpp"
#include "app/shell/win32/engine_text.hpp"
#include "app/shell/win32/shell_window.hpp"
#include "app/shell/win32/shell_window_background.hpp"

namespace vyre::win32 {

HRESULT ShellWindow::configure_web_view() {
  if (auto colours = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    colours->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, GetRValue(BACKGROUND),
                                                           GetGValue(BACKGROUND), GetBValue(BACKGROUND)});
  }
  if (MAIN_WINDOW.dark_theme) {
    if (auto view13 = web_view_.query<ICoreWebView2_13>(IID_ICoreWebView2_13)) {
      ComPtr<ICoreWebView2Profile> profile;
      if (SUCCEEDED(view13->get_Profile(profile.put())) && profile) {
        profile->put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK);
      }
    }
  }
  fit_web_view();

  ComPtr<ICoreWebView2Settings> settings;
  if (HRESULT got = web_view_->get_Settings(settings.put()); FAILED(got) || !settings) {
    return FAILED(got) ? got : E_NOINTERFACE;
  }
  // Each setting is in force, or the web view is not used at all.
  for (HRESULT set : {settings->put_AreDevToolsEnabled(options_.developer_tools),
                      settings->put_AreDefaultContextMenusEnabled(options_.developer_tools),
                      settings->put_AreDefaultScriptDialogsEnabled(FALSE),  // alert and confirm become native boxes
                      settings->put_AreHostObjectsAllowed(FALSE), settings->put_IsStatusBarEnabled(FALSE),
                      settings->put_IsZoomControlEnabled(FALSE), settings->put_IsWebMessageEnabled(TRUE),
                      settings->put_IsScriptEnabled(TRUE)}) {
    if (FAILED(set)) return set;
  }
  // What is typed into the page (vault names, search text, the hidden volume's name, passwords)
  // is never stored by the engine. Runtimes without these settings have neither feature.
  if (auto typed = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
    for (HRESULT set : {typed->put_IsGeneralAutofillEnabled(FALSE), typed->put_IsPasswordAutosaveEnabled(FALSE)}) {
      if (FAILED(set)) return set;
    }
  }
  // The page never shows outside content, so SmartScreen has nothing to look up.
  if (auto reputation = settings.query<ICoreWebView2Settings8>(IID_ICoreWebView2Settings8)) {
    if (HRESULT set = reputation->put_IsReputationCheckingRequired(FALSE); FAILED(set)) return set;
  }

  take_external_drops();

  // Every registration below is in place before the page is loaded, or the page is not loaded:
  // without the request handler the page's origin would go to the network, and without the
  // navigation rules the window would show any site.
  if (HRESULT made = make_fallback_response(); FAILED(made)) return made;
  EventRegistrationToken token{};
  const std::wstring filter = widen(PAGE_ORIGIN) + L"*";
  // The plain filter matches the document's requests and its dedicated workers' only; those of
  // shared and service workers, which the page's policy forbids, are matched where the runtime
  // lets the filter name every source.
  const auto with_sources = web_view_.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
  if (HRESULT added = with_sources ? with_sources->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                         filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                         COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                                   : web_view_->AddWebResourceRequestedFilter(filter.c_str(),
                                                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      FAILED(added)) {
    return added;
  }
  if (HRESULT added = web_view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this, generation = generation_](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve(args, generation);
            return S_OK;
          }).get(),
      &token);
      FAILED(added)) {
    return added;
  }
  if (HRESULT added = web_view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          for_current_view([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            receive(args);
            return S_OK;
          })).get(),
      &token);
      FAILED(added)) {
    return added;
  }
  // The window only ever shows the page: no other site, no dropped file, no new window. These
  // rules hold for any web view, also one that is gone, and touch nothing of the window.
  if (HRESULT added = web_view_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            EngineText uri;
            if (FAILED(args->get_Uri(uri.put())) || !is_page_address(narrow(uri.view()), PAGE_ORIGIN)) {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          }).get(),
      &token);
      FAILED(added)) {
    return added;
  }
  // Each document numbers its requests anew; answers for the one it replaces are dropped.
  if (HRESULT added = web_view_->add_ContentLoading(
      make_handler<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          for_current_view([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            documents_.replaced();
            page_shown_ = true;
            return S_OK;
          })).get(),
      &token);
      FAILED(added)) {
    return added;
  }
  if (HRESULT added = web_view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled without a new window: the request ends there. Links meant for a new
            // window go to the system through the opener's page script instead.
            args->put_Handled(TRUE);
            return S_OK;
          }).get(),
      &token);
      FAILED(added)) {
    return added;
  }
  if (HRESULT added = web_view_->add_ScriptDialogOpening(
      make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
          IID_ICoreWebView2ScriptDialogOpeningEventHandler,
          for_current_view([this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            show_script_dialog(args);
            return S_OK;
          })).get(),
      &token);
      FAILED(added)) {
    return added;
  }
  if (HRESULT added = web_view_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          for_current_view([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            // A failure of a kind that cannot be read is left alone, never taken for the worst.
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            // The page's state lives in the back end; a renderer that has gone simply starts the
            // page again, unless it keeps going at every load. An unresponsive one is left alone:
            // the engine says so every few seconds while the page is busy, and a reload would
            // throw away what the user has typed. Without its browser process the web view is
            // gone: it is made again once.
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              let_go_of_exited_web_view();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              // The document went with its renderer (the engine shows its error page until the
              // reload): what it asked for and the queue still holds shows no box, and no answer
              // meant for it reaches the page, also before the reloaded page starts loading.
              documents_.replaced();
              if (!renderer_exits_.reached_with_exit_at(options_.monotonic_now())) {
                web_view_->Reload();
                return S_OK;
              }
              // Ended from the queue; a browser exit before the queue runs ends the window in
              // place of the restart (restart_web_view).
              renderer_exits_reached_ = true;
              queue_->post([this, generation = generation_] {
                if (is_current(generation)) end_for_renderer_exits();
              });
            }
            return S_OK;
          })).get(),
      &token);
      FAILED(added)) {
    return added;
  }

  // The engine may make or register its windows only once the page is shown: they are looked
  // at again after the first navigation. Without that second look the drop still works, through
  // the main window's target or the page's own drop.
  if (controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    const HRESULT added = web_view_->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            for_current_view([this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
              if (!std::exchange(drops_taken_after_navigation_, true)) take_external_drops();
              return S_OK;
            })).get(),
        &token);
    if (FAILED(added)) drops_taken_after_navigation_ = true;  // no second look comes
  }

  // The page interface and the link handling, in front of every document's own scripts; the
  // page is loaded once they are in place.
  const std::wstring scripts = widen(std::string(PAGE_BRIDGE_SCRIPT) + std::string(PAGE_LINK_SCRIPT));
  return web_view_->AddScriptToExecuteOnDocumentCreated(
      scripts.c_str(),
      make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          for_current_view([this](HRESULT added, LPCWSTR) {
            if (FAILED(added)) {
              fail("无法注入页面脚本: " + hresult_text(added));
              return S_OK;
            }
            const std::wstring start = widen(std::string(PAGE_ORIGIN) + std::string(MAIN_WINDOW.page));
            if (HRESULT navigated = web_view_->Navigate(start.c_str()); FAILED(navigated)) {
              fail("无法打开页面: " + hresult_text(navigated));
              return S_OK;
            }
            controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return S_OK;
          })).get());
}

}  // namespace vyre::win32
