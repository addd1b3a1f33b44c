#include "app/shell/win32/shell_window.hpp"

#include <dwmapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "app/config/main_window_settings.hpp"
#include "app/platform/win32_text.hpp"
#include "app/shell/win32/com_error.hpp"
#include "app/shell/win32/engine_text.hpp"
#include "app/shell/page_asset_server.hpp"
#include "app/shell/page_bridge_script.hpp"
#include "app/shell/page_navigation.hpp"
#include "app/shell/win32/web_message_format.hpp"

namespace vyre::win32 {
namespace {

constexpr int APP_ICON_ID = 32512;  // the icon group of the program's resources
constexpr COLORREF BACKGROUND = RGB(0x12, 0x14, 0x1c);  // the page's dark background

void wipe(std::string& text) {
  text.resize(text.capacity());
  SecureZeroMemory(text.data(), text.size());
  text.clear();
}

// The per-monitor DPI functions of Windows 10 (1607 and 1703 on), looked up at run time so the
// program also starts on an earlier Windows 10, where it is scaled by the system instead.
struct DpiFunctions {
  decltype(&SetProcessDpiAwarenessContext) set_awareness = nullptr;
  decltype(&GetDpiForWindow) for_window = nullptr;
  decltype(&AdjustWindowRectExForDpi) adjust = nullptr;
};

const DpiFunctions& dpi_functions() {
  static const DpiFunctions functions = [] {
    DpiFunctions f;
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
      f.set_awareness = reinterpret_cast<decltype(f.set_awareness)>(
          reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
      f.for_window = reinterpret_cast<decltype(f.for_window)>(
          reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
      f.adjust = reinterpret_cast<decltype(f.adjust)>(
          reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
    }
    return f;
  }();
  return functions;
}

UINT window_dpi(HWND window) {
  const UINT dpi = dpi_functions().for_window ? dpi_functions().for_window(window) : 0;
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window whose client area is `width` by `height` logical pixels.
SIZE outer_size(int width, int height, DWORD style, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  if (dpi_functions().adjust) {
    dpi_functions().adjust(&rect, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, 0);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

constexpr DWORD window_style() {
  if (!MAIN_WINDOW.decorations) return WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!MAIN_WINDOW.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}
constexpr DWORD WINDOW_STYLE = window_style();

void use_dark_frame(HWND window) {
  // The attribute is 20 from Windows 10 20H1 on, 19 before it.
  const BOOL dark = TRUE;
  if (FAILED(DwmSetWindowAttribute(window, 20, &dark, sizeof(dark)))) {
    DwmSetWindowAttribute(window, 19, &dark, sizeof(dark));
  }
}

}  // namespace

void use_per_monitor_dpi() {
  if (dpi_functions().set_awareness) {
    dpi_functions().set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
}

ShellWindow::ShellWindow(std::shared_ptr<MainThreadQueue> queue, const AssetTable& assets,
                         PageRequestHandler handler, ShellWindowOptions options)
    : queue_(std::move(queue)), assets_(assets), handler_(std::move(handler)), options_(options) {}

std::expected<std::unique_ptr<ShellWindow>, std::string> ShellWindow::create(
    std::shared_ptr<MainThreadQueue> queue, const AssetTable& assets, PageRequestHandler handler,
    ShellWindowOptions options) {
  std::unique_ptr<ShellWindow> self(
      new ShellWindow(std::move(queue), assets, std::move(handler), options));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Any icon that does not load leaves the window with the system's default.
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &ShellWindow::window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = CreateSolidBrush(BACKGROUND);
  window_class.lpszClassName = MAIN_WINDOW_CLASS;
  window_class.hIcon = static_cast<HICON>(LoadImageW(
      instance, MAKEINTRESOURCEW(APP_ICON_ID), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
      GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(
      instance, MAKEINTRESOURCEW(APP_ICON_ID), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (!RegisterClassExW(&window_class)) return std::unexpected(os_error_text(GetLastError()));

  const std::wstring title = widen(MAIN_WINDOW.title);
  HWND window = CreateWindowExW(0, MAIN_WINDOW_CLASS, title.c_str(), WINDOW_STYLE, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                instance, self.get());
  if (!window) return std::unexpected(os_error_text(GetLastError()));
  // Sized once it exists, for the DPI of the monitor it is on.
  const SIZE size = outer_size(MAIN_WINDOW.width, MAIN_WINDOW.height, WINDOW_STYLE, window_dpi(window));
  SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Also as the window's own icons, which the taskbar and other programs ask the window for.
  if (window_class.hIcon) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window_class.hIcon));
  if (window_class.hIconSm) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window_class.hIconSm));
  if (MAIN_WINDOW.dark_theme) use_dark_frame(window);
  return self;
}

ShellWindow::~ShellWindow() {
  close_web_view();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void ShellWindow::show() {
  if (MAIN_WINDOW.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    RECT frame{};
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor) &&
        GetWindowRect(window_, &frame)) {
      const RECT& area = monitor.rcWork;
      const LONG width = frame.right - frame.left;
      const LONG height = frame.bottom - frame.top;
      // On a screen smaller than the window its title bar stays reachable.
      SetWindowPos(window_, nullptr, std::max(area.left, area.left + (area.right - area.left - width) / 2),
                   std::max(area.top, area.top + (area.bottom - area.top - height) / 2), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
}

// --- the window ---------------------------------------------------------------------------

LRESULT CALLBACK ShellWindow::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<ShellWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (auto* self = reinterpret_cast<ShellWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->handle_message(message, w, l);
  }
  return DefWindowProcW(window, message, w, l);
}

LRESULT ShellWindow::handle_message(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      const SIZE minimum =
          outer_size(MAIN_WINDOW.min_width, MAIN_WINDOW.min_height, WINDOW_STYLE, window_dpi(window_));
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      return 0;
    }
    case WM_SIZE:
      if (controller_) {
        controller_->put_IsVisible(w != SIZE_MINIMIZED);
        if (w != SIZE_MINIMIZED) fit_web_view();
      }
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the system proposes the same logical size there.
      const auto* proposed = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window_, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                   proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DESTROY:
      // Closing the window ends the application (no teardown of its own: see run); the web
      // view goes with it, and every reference taken from the engine is given back.
      closed_ = true;
      close_web_view();
      PostQuitMessage(exit_code_);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, w, l);
}

void ShellWindow::close_web_view() {
  ++generation_;  // what the engine still completes or raises for this web view is ignored
  release_external_drops();
  // Let go of before the close: closing gives the focus back to the window, and its handlers
  // must find no controller to call.
  auto closing = std::exchange(controller_, {});
  auto view = std::exchange(web_view_, {});
  auto environment = std::exchange(environment_, {});
  fallback_response_.reset();
  if (closing) closing->Close();
}

void ShellWindow::fit_web_view() {
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

// --- creating the web view ----------------------------------------------------------------

HRESULT ShellWindow::start_web_view(const WebView2Loader& loader, const std::wstring& user_data_folder,
                                    std::function<void(std::string)> failed) {
  failed_ = std::move(failed);
  loader_ = &loader;
  user_data_folder_ = user_data_folder;
  return create_environment();
}

HRESULT ShellWindow::create_environment() {
  auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, generation = generation_](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(generation, result, environment);
      });
  return loader_->create_environment(user_data_folder_, done.get());
}

void ShellWindow::restart_web_view() {
  if (closed_) return;
  if (restarted_) {
    lose_web_view("");
    return;
  }
  // Once: the page loads again onto the back end's state, which the browser never held.
  restarted_ = true;
  close_web_view();
  renderer_exits_ = {};  // a new browser's renderers start with a clean record
  if (HRESULT started = create_environment(); FAILED(started)) {
    fail("无法创建 WebView2 环境: " + hresult_text(started));
  }
}

void ShellWindow::lose_web_view(const std::string& reason) {
  std::wstring text = L"WebView2 已退出，Vyrestone 将关闭。";
  if (!reason.empty()) text += L"\n" + widen(reason);
  end_window(text, WEB_VIEW_LOST_EXIT_CODE);
}

void ShellWindow::end_window(const std::wstring& text, int exit_code) {
  if (closed_) return;
  // Closed now, so nothing the queue runs while the box is open reports again.
  closed_ = true;
  close_web_view();
  exit_code_ = exit_code;
  MessageBoxW(window_, text.c_str(), L"Vyrestone", MB_OK | MB_ICONERROR);
  DestroyWindow(window_);
}

void ShellWindow::fail(std::string text) {
  queue_->post([this, text = std::move(text)] { say_failure(text); });
}

void ShellWindow::say_failure(const std::string& text) {
  // A window the user closed while the web view was being made ends quietly: the engine then
  // completes what was under way with E_ABORT.
  if (closed_) return;
  // Made again after its browser exited, and that failed.
  if (restarted_) {
    lose_web_view(text);
    return;
  }
  if (auto failed = std::exchange(failed_, nullptr)) {
    // Nothing of the engine runs behind the box, nor reports again.
    closed_ = true;
    close_web_view();
    failed(text);
  }
}

void ShellWindow::say_serving_failure(const std::string& reason) {
  if (closed_) return;
  if (!page_shown_) {
    say_failure(reason);
    return;
  }
  const std::string text = "Vyrestone 页面服务失败: " + reason;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  end_window(widen(text) + L"\nVyrestone 将关闭。", PAGE_SERVING_FAILURE_EXIT_CODE);
}

HRESULT ShellWindow::on_environment(std::uint64_t generation, HRESULT result,
                                    ICoreWebView2Environment* environment) {
  if (!is_current(generation)) return S_OK;
  if (FAILED(result) || !environment) {
    fail("无法创建 WebView2 环境: " + hresult_text(FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, generation](HRESULT created, ICoreWebView2Controller* controller) {
        return on_controller(generation, created, controller);
      });
  if (HRESULT started = create_controller(done.get()); FAILED(started)) {
    fail("无法创建 WebView2 控件: " + hresult_text(started));
  }
  return S_OK;
}

HRESULT ShellWindow::create_controller(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  // A private (InPrivate) profile where the runtime offers one: the engine keeps nothing of the
  // page (history, cache, storage) in its folder. An older runtime gets the ordinary profile,
  // with autofill and password saving still switched off (configure_web_view).
  if (auto with_options = environment_.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10)) {
    ComPtr<ICoreWebView2ControllerOptions> options;
    if (SUCCEEDED(with_options->CreateCoreWebView2ControllerOptions(options.put())) && options &&
        SUCCEEDED(options->put_IsInPrivateModeEnabled(TRUE))) {
      return with_options->CreateCoreWebView2ControllerWithOptions(window_, options.get(), done);
    }
  }
  return environment_->CreateCoreWebView2Controller(window_, done);
}

HRESULT ShellWindow::on_controller(std::uint64_t generation, HRESULT result, ICoreWebView2Controller* controller) {
  if (!is_current(generation)) {
    // Closed once the engine's call has returned, as every other close is.
    if (SUCCEEDED(result) && controller) {
      queue_->post([late = ComPtr<ICoreWebView2Controller>::share(controller)] { late->Close(); });
    }
    return S_OK;
  }
  if (FAILED(result) || !controller) {
    fail("无法创建 WebView2 控件: " + hresult_text(FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller_->get_CoreWebView2(web_view_.put())) || !web_view_) {
    fail("无法创建 WebView2 控件: " + hresult_text(E_NOINTERFACE));
    return S_OK;
  }
  if (HRESULT configured = configure_web_view(); FAILED(configured)) {
    fail("无法设置 WebView2 控件: " + hresult_text(configured));
  }
  return S_OK;
}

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
  // Each document numbers its requests from 1; answers for the one it replaces are dropped.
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
              queue_->post([this, generation = generation_] {
                if (is_current(generation)) restart_web_view();
              });
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              if (!renderer_exits_.reached_with_exit_at(options_.monotonic_now())) {
                web_view_->Reload();
                return S_OK;
              }
              queue_->post([this, generation = generation_] {
                if (!is_current(generation)) return;
                end_window(L"WebView2 的页面进程在 " + std::to_wstring(RendererExitLimit::PERIOD.count()) +
                               L" 秒内退出了 " + std::to_wstring(RendererExitLimit::MAX_EXITS) +
                               L" 次，页面无法显示，Vyrestone 将关闭。",
                           WEB_VIEW_LOST_EXIT_CODE);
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

// --- the page's own origin ----------------------------------------------------------------

void ShellWindow::serve(ICoreWebView2WebResourceRequestedEventArgs* args, std::uint64_t generation) {
  // No request of the page's origin may go unanswered: the engine would send it on to the
  // network, where any local program listening on the loopback address could answer as the page
  // and reach the back end. Failing all else, the request is held by a deferral that is never
  // completed, and the web view is closed once the engine's call has returned.
  ComPtr<ICoreWebView2Deferral> deferral;
  if (!is_current(generation)) {
    // A request of a web view that is gone: held until the engine's call has returned.
    if (SUCCEEDED(args->GetDeferral(deferral.put())) && deferral) queue_->post([deferral] {});
    return;
  }
  if (auto reply = asset_response(args); reply && SUCCEEDED(args->put_Response(reply.get()))) return;
  const HRESULT answered = fallback_response_ ? args->put_Response(fallback_response_.get()) : E_POINTER;
  if (SUCCEEDED(answered)) return;
  const std::string reason = "无法应答页面请求: " + hresult_text(answered);
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    // Without a deferral, only closing the web view inside the engine's call keeps the request.
    close_web_view();
    queue_->post([this, reason] { say_serving_failure(reason); });
    return;
  }
  // The deferral is let go only once the web view is closed.
  queue_->post([this, generation, deferral, reason] {
    if (!is_current(generation)) return;
    close_web_view();
    say_serving_failure(reason);
  });
}

ComPtr<ICoreWebView2WebResourceResponse> ShellWindow::asset_response(
    ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  EngineText uri;
  std::optional<std::string> path;
  if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(uri.put()))) {
    // The filter admits the page's origin only; anything else gets the "not found" answer.
    path = page_request_path(narrow(uri.view()), PAGE_ORIGIN);
  }
  AssetResponse response = path ? serve_page_asset(assets_, *path) : page_not_found(assets_);
  ComPtr<IStream> body = ComPtr<IStream>::attach(
      SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
  const std::wstring headers = widen(response_header_lines(response));
  ComPtr<ICoreWebView2WebResourceResponse> reply;
  if (!body || FAILED(environment_->CreateWebResourceResponse(body.get(), response.status,
                                                              response.status == 200 ? L"OK" : L"Not Found",
                                                              headers.c_str(), reply.put()))) {
    return {};
  }
  return reply;
}

HRESULT ShellWindow::make_fallback_response() {
  // The answer for a request whose own answer cannot be made: no body, with the page's policy.
  AssetResponse failure = page_not_found(assets_);
  failure.status = 500;
  failure.body.clear();
  ComPtr<IStream> empty = ComPtr<IStream>::attach(SHCreateMemStream(nullptr, 0));
  if (!empty) return E_OUTOFMEMORY;
  const std::wstring headers = widen(response_header_lines(failure));
  return environment_->CreateWebResourceResponse(empty.get(), failure.status, L"Internal Server Error",
                                                 headers.c_str(), fallback_response_.put());
}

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
      if (!documents_.still_shown(asker)) return;  // that page has been reloaded since
      // The engine refuses an answer that is not JSON; the page still gets its reply.
      if (!post_to_page(text)) post_to_page(reply_message(id, std::unexpected(std::string("malformed answer"))));
    });
  };
  queue_->post([this, name = std::move(request.cmd), args_text = std::move(request.args),
                reply = std::move(reply)]() mutable {
    handler_(std::move(name), args_text, std::move(reply));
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
  queue_->post([this, kind, deferral, generation = generation_,
                args = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args)] {
    bool accept = true;
    if (!is_current(generation)) {
      accept = false;  // its page is gone
    } else if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
      EngineText message;
      args->get_Message(message.put());
      const std::wstring text(message.view());
      const std::wstring title = widen(MAIN_WINDOW.title);
      const bool confirm = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
      const int answer = MessageBoxW(window_, text.c_str(), title.c_str(),
                                     (confirm ? MB_OKCANCEL : MB_OK) | MB_ICONINFORMATION);
      accept = answer == IDOK;
    }
    if (accept) args->Accept();
    deferral->Complete();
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
