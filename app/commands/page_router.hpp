// PageRouter: the one entry for every call of the page, used by the desktop shell and the test
// host alike. Names beginning "plugin:" are checked against the allow-list and served by the
// platform services (dialogs, autostart, opener, event subscriptions); every other name goes
// to command_dispatcher, and a name it does not know is answered "Command {name} not found".
// Thread-safety: route() is called on the host's main thread, one call after another (dialog
// services rely on it). A reply may come later from another thread: the host passes each reply,
// like each event of its EventSink, through one ordered channel to the page, so an event sent
// before a command answers ("vault-changed") reaches the page before that answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/command_context.hpp"
#include "app/commands/command_request.hpp"
#include "app/platform/autostart.hpp"
#include "app/platform/dialog_service.hpp"
#include "app/platform/opener.hpp"

namespace vyre {

struct PageServices {
  std::shared_ptr<DialogService> dialogs;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<Opener> opener;
  // Told of "plugin:event|listen" (true) and "|unlisten" (false); may be empty.
  std::function<void(const std::string& event, bool listening)> on_listen;
};

// The plugin commands the page may call.
bool is_allowed_plugin_command(std::string_view name);

// Whether the command asks the user in a native box (a message box or a file picker) and
// answers with what was chosen there: an answer only the page that asked can use.
bool opens_native_dialog(std::string_view name);

// Whether a URL may go to the system's handler: http, https, mailto and tel only.
bool is_openable_url(std::string_view url);

class PageRouter {
 public:
  PageRouter(CommandContext commands, PageServices services);

  // Answers through `reply` exactly once, now or later.
  void route(std::string name, std::string_view args_json, Responder::Callback reply);
  void route(std::string name, CommandArgs args, Responder::Callback reply);

  const CommandContext& commands() const { return commands_; }

 private:
  void route_plugin(const std::string& name, const CommandArgs& args, Responder responder);

  CommandContext commands_;
  PageServices services_;
};

}  // namespace vyre
