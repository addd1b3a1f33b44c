// The main window itself (its class, size, DPI, dark frame, messages) and the making of its web
// view: environment and controller, made again once after the browser exits, and every failure
// on the way said from the queue. The rest of the window's members are in files of their own:
// the setup of each web view (shell_window_web_view_setup.cpp), the page's own origin
// (shell_window_page_origin.cpp), the page's requests, answers and events
// (shell_window_page_messages.cpp) and files dropped on the window (shell_window_drops.cpp).
#include "app/shell/win32/shell_window.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "app/config/main_window_settings.hpp"
#include "app/platform/win32_text.hpp"
#include "app/shell/win32/com_error.hpp"
#include "app/shell/win32/shell_window_background.hpp"

namespace vyre::win32 {
namespace {

constexpr int APP_ICON_ID = 32512;  // the icon group of the program's resources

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

void ShellWindow::let_go_of_exited_web_view() {
  // The engine has already moved the web view and its controller to the closed state, where
  // their methods fail; the window neither calls them nor closes them, and what the engine
  // raised before the exit and the queue still holds (a script dialog's box, a page's request
  // for a message box or picker, an answer) is dropped as the old generation's. The references
  // are given back, and the web view made again, once the engine's call has returned: a box
  // already waiting in the queue ahead of the restart is never shown, so the restart never
  // waits for one. A box open now runs its own modal loop, which drains the queue: the restart
  // comes from inside it while the box stays open, and what the user answers there goes
  // nowhere.
  ++generation_;
  // What the gone page's requests still answer (a box open now, a command still running) goes
  // to no document: not even to the first of the web view made next, which would otherwise count
  // as the one that asked until its content starts loading.
  documents_.replaced();
  queue_->post([this, generation = generation_, controller = std::exchange(controller_, {}),
                view = std::exchange(web_view_, {}), environment = std::exchange(environment_, {}),
                fallback = std::exchange(fallback_response_, {})]() mutable {
    fallback.reset();
    view.reset();
    controller.reset();
    environment.reset();
    if (is_current(generation)) restart_web_view();
  });
}

void ShellWindow::restart_web_view() {
  if (closed_) return;
  // The page's renderer reached its limit in the same turn of the engine as the browser's exit:
  // that ending stands. The count is the page's own record, which the browser's exit does not
  // clear, and a new browser, starting a clean count, would only show the failing page up to
  // as many times again before ending the same way.
  if (renderer_exits_reached_) {
    end_for_renderer_exits();
    return;
  }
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

void ShellWindow::end_for_renderer_exits() {
  end_window(L"WebView2 的页面进程在 " + std::to_wstring(RendererExitLimit::PERIOD.count()) + L" 秒内退出了 " +
                 std::to_wstring(RendererExitLimit::MAX_EXITS) + L" 次，页面无法显示，Vyrestone 将关闭。",
             WEB_VIEW_LOST_EXIT_CODE);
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

}  // namespace vyre::win32
