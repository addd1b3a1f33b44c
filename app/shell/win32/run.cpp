#include "app/shell/win32/run.hpp"

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app_context.hpp"
#include "app/commands/command_context.hpp"
#include "app/commands/page_router.hpp"
#include "app/commands/task_runtime.hpp"
#include "app/commands/update_check.hpp"
#include "app/config/package_info.hpp"
#include "app/data_dir.hpp"
#include "app/platform/common_dialog_service_win32.hpp"
#include "app/platform/registry_autostart_win32.hpp"
#include "app/platform/shell_opener_win32.hpp"
#include "app/platform/win32_text.hpp"
#include "app/shell/win32/com_error.hpp"
#include "app/setup_app.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/main_thread_queue.hpp"
#include "app/shell/win32/shell_window.hpp"
#include "app/shell/win32/webview2_loader.hpp"

namespace vyre::win32 {
namespace {

constexpr std::string_view STARTUP_FAILURE = "Vyrestone 启动失败";
constexpr std::string_view NO_RUNTIME =
    "未找到 Microsoft Edge WebView2 运行时。Vyrestone 需要它来显示界面，请安装 WebView2 运行时后重试";

// Shows the start-up failure in a message box (and on the standard error stream, when there is
// one) and gives the exit code.
int startup_failed(HWND owner, std::string_view reason) {
  const std::string text = std::string(STARTUP_FAILURE) + ": " + std::string(reason);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  MessageBoxW(owner, widen(text).c_str(), widen(PACKAGE_INFO.product_name).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return STARTUP_FAILURE_EXIT_CODE;
}

// The web engine's own folder (cache, storage) under the user's local application data; empty
// lets the engine choose.
std::wstring web_view_data_folder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local) {
    folder = std::wstring(local) + L"\\" + widen(APP_IDENTIFIER) + L"\\EBWebView";
  }
  CoTaskMemFree(local);
  return folder;
}

std::string executable_path() {
  auto path = system_data_dir_rule().executable_path();
  return path ? narrow(path->wstring()) : std::string();
}

struct Shell {
  std::shared_ptr<MainThreadQueue> queue;
  std::unique_ptr<TaskRuntime> runtime = std::make_unique<TaskRuntime>();
  std::shared_ptr<CommonDialogService> dialogs = std::make_shared<CommonDialogService>();
  std::shared_ptr<Autostart> autostart = std::make_shared<RegistryAutostart>(executable_path());
  CommandContext commands;
  std::unique_ptr<PageRouter> router;
  std::unique_ptr<ShellWindow> window;
  std::optional<WebView2Loader> loader;
  std::jthread idle_watcher;
};

}  // namespace

int run() {
  use_per_monitor_dpi();
  // WebView2 and the common dialogs need a single-threaded apartment on the UI thread, which
  // OleInitialize makes; the window's drop target needs OLE itself.
  if (HRESULT com = OleInitialize(nullptr); FAILED(com)) {
    return startup_failed(nullptr, hresult_text(com));
  }
  // Lives until the process ends; nothing of it is ever torn down.
  auto* shell = new Shell();
  shell->queue = MainThreadQueue::create();
  if (!shell->queue) return startup_failed(nullptr, os_error_text(GetLastError()));
  shell->commands.runtime = shell->runtime.get();
  shell->commands.opener = std::make_shared<ShellOpener>();
  shell->commands.update_check = product_update_check_config();

  ShellWindowOptions options;
  options.monotonic_now = shell->commands.app.clock.monotonic_now;
#ifdef VYRE_DEVELOPER_TOOLS
  options.developer_tools = true;
#endif
  auto window = ShellWindow::create(
      shell->queue, embedded_page_assets(),
      [shell](std::string name, std::string_view args, Responder::Callback reply) {
        shell->router->route(std::move(name), args, std::move(reply));
      },
      options);
  if (!window) return startup_failed(nullptr, window.error());
  shell->window = std::move(*window);
  HWND main_window = shell->window->window();
  shell->dialogs->set_owner(main_window);
  shell->commands.app.events = std::make_shared<PageEventSink>(shell->queue, shell->window.get());
  // Built after the event sink is in place: the router keeps its own copy of the context.
  shell->router = std::make_unique<PageRouter>(
      shell->commands, PageServices{.dialogs = shell->dialogs,
                                    .autostart = shell->autostart,
                                    .opener = shell->commands.opener,
                                    .on_listen = {}});
  shell->window->show();

  // Without the loader or the runtime there is nothing to show: say so rather than leave an
  // empty window.
  auto loader = WebView2Loader::load();
  if (!loader) return startup_failed(main_window, loader.error());
  shell->loader.emplace(std::move(*loader));
  if (auto version = shell->loader->runtime_version(); !version) {
    return startup_failed(main_window, std::string(NO_RUNTIME) + ": " + hresult_text(version.error()));
  }

  // Before the loop runs, so the page's first request already finds the application state.
  shell->idle_watcher = setup_app(shell->commands.app);

  // A failure while the web view is being created ends the loop with the start-up failure's code.
  auto failed = [main_window](std::string reason) {
    PostQuitMessage(startup_failed(main_window, reason));
  };
  if (HRESULT started = shell->window->start_web_view(*shell->loader, web_view_data_folder(), failed);
      FAILED(started)) {
    return startup_failed(main_window, "无法创建 WebView2 环境: " + hresult_text(started));
  }

  MSG message{};
  int exit_code = EXIT_SUCCESS;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      exit_code = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace vyre::win32
