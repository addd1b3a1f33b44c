#include "app/shell/gtk/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/app_context.hpp"
#include "app/commands/command_context.hpp"
#include "app/commands/page_router.hpp"
#include "app/commands/task_runtime.hpp"
#include "app/commands/update_check.hpp"
#include "app/config/package_info.hpp"
#include "app/platform/xdg_autostart.hpp"
#include "app/setup_app.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/gtk/gio_opener.hpp"
#include "app/shell/gtk/gtk_dialog_service.hpp"
#include "app/shell/main_thread_queue.hpp"
#include "app/shell/gtk/shell_window.hpp"

namespace vyre {
namespace {

constexpr std::string_view STARTUP_FAILURE = "Vyrestone 启动失败";

// Start at login when the user has no configuration folder at all.
class UnavailableAutostart final : public Autostart {
 public:
  std::expected<bool, std::string> is_enabled() override { return false; }
  std::expected<void, std::string> enable() override { return std::unexpected(reason()); }
  std::expected<void, std::string> disable() override { return {}; }

 private:
  static std::string reason() { return "no configuration folder: XDG_CONFIG_HOME and HOME are unset"; }
};

std::shared_ptr<Autostart> make_autostart() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto config_home = xdg_config_home();
  if (ec || !config_home) return std::make_shared<UnavailableAutostart>();
  return std::make_shared<XdgAutostart>(*config_home, executable);
}

struct Shell {
  std::shared_ptr<MainThreadQueue> queue = MainThreadQueue::create();
  std::unique_ptr<TaskRuntime> runtime = std::make_unique<TaskRuntime>();
  std::shared_ptr<GtkDialogService> dialogs = std::make_shared<GtkDialogService>();
  std::shared_ptr<Autostart> autostart = make_autostart();
  CommandContext commands;
  std::unique_ptr<PageRouter> router;
  std::unique_ptr<ShellWindow> window;
  std::jthread idle_watcher;
};

}  // namespace

int run(int argc, char** argv) {
  g_set_prgname(PACKAGE_INFO.package_name.data());
  g_set_application_name(PACKAGE_INFO.product_name.data());
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << STARTUP_FAILURE << ": cannot open the display" << std::endl;
    return 1;
  }

  // Lives until the process ends; nothing of it is ever torn down.
  auto* shell = new Shell();
  shell->commands.runtime = shell->runtime.get();
  shell->commands.opener = std::make_shared<GioOpener>();
  shell->commands.update_check = product_update_check_config();

  ShellWindowOptions options;
#ifdef VYRE_DEVELOPER_TOOLS
  options.developer_tools = true;
#endif
  shell->window = std::make_unique<ShellWindow>(
      shell->queue, embedded_page_assets(),
      [shell](std::string name, std::string_view args, Responder::Callback reply) {
        shell->router->route(std::move(name), args, std::move(reply));
      },
      options);
  shell->dialogs->set_parent(shell->window->window());
  shell->commands.app.events = std::make_shared<PageEventSink>(shell->queue, shell->window.get());
  // Built after the event sink is in place: the router keeps its own copy of the context.
  shell->router = std::make_unique<PageRouter>(
      shell->commands, PageServices{.dialogs = shell->dialogs,
                                    .autostart = shell->autostart,
                                    .opener = shell->commands.opener,
                                    .on_listen = {}});
  // The program's own loop rather than gtk_main(), which on its way out writes GTK's recently
  // used list back to disk: switched off by the dialog service, that list would be written empty.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(shell->window->window(), "destroy", G_CALLBACK(g_main_loop_quit), loop);

  shell->window->show();
  // Before the loop runs, so the page's first request already finds the application state.
  shell->idle_watcher = setup_app(shell->commands.app);

  g_main_loop_run(loop);
  // The one other thing gtk_main() does on its way out: text the user copied from the page is
  // handed to the clipboard manager, if there is one, so it outlives the program.
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace vyre
