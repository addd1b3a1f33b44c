/*
 * Routes a command from the page by its name. Names starting with "plugin:" are matched against a
 * fixed allow-list and served by the page services: event listening, the URL opener, autostart and
 * native dialogs. Every other name goes to command_dispatcher. The string overload of route parses
 * the argument JSON and forwards to the CommandArgs overload. Event, opener and autostart commands
 * answer before route returns. Dialog commands answer later from the service's callback, which
 * holds the Responder through a shared_ptr.
 */
#include "app/commands/page_router.hpp"

#include "app/ascii_text.hpp"

#include <array>

#include "app/commands/command_args.hpp"
#include "app/commands/command_dispatcher.hpp"

namespace vyre {
namespace {

// Names are compared whole, so route refuses any plugin command outside this list before
// route_plugin's prefix tests see it.
constexpr std::array<std::string_view, 9> kAllowedPluginCommands = {
    "plugin:event|listen",        "plugin:event|unlisten",      "plugin:dialog|open",
    "plugin:dialog|save",         "plugin:dialog|message",      "plugin:autostart|is_enabled",
    "plugin:autostart|enable",    "plugin:autostart|disable",   "plugin:opener|open_url",
};

// Reads an optional member of the options object; a wrong type is the caller's error.
std::expected<std::optional<std::string>, std::string> option_text(const Json& options,
                                                                  std::string_view command,
                                                                  std::string_view key) {
  const Json* member = find_member(options, key);
  // An absent or null member gives an empty optional. A present member that is not text is an
  // error naming the command and the key.
  if (member == nullptr || member->is_null()) return std::optional<std::string>();
  auto text = read_text_value(*member);
  if (!text) return std::unexpected(argument_error(command, key, text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<bool, std::string> option_flag(const Json& options, std::string_view command,
                                             std::string_view key) {
  const Json* member = find_member(options, key);
  // An absent or null flag reads as false.
  if (member == nullptr || member->is_null()) return false;
  auto flag = read_flag_value(*member);
  if (!flag) return std::unexpected(argument_error(command, key, flag.error()));
  return *flag;
}

std::expected<FileDialogOptions, std::string> read_dialog_options(const CommandArgs& args,
                                                                  std::string_view command) {
  FileDialogOptions options;
  const Json* member = find_member(args.value, "options");
  // Absent or null options give default FileDialogOptions. Otherwise the members are read in
  // order, and the first bad one answers the request.
  if (member == nullptr || member->is_null()) return options;
  if (!member->is_object())
    return std::unexpected(argument_error(command, "options", invalid_type_reason(*member, "a map")));
  auto title = option_text(*member, command, "title");
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  auto default_path = option_text(*member, command, "defaultPath");
  if (!default_path) return std::unexpected(default_path.error());
  options.default_path = std::move(*default_path);
  auto multiple = option_flag(*member, command, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  options.multiple = *multiple;
  auto directory = option_flag(*member, command, "directory");
  if (!directory) return std::unexpected(directory.error());
  options.directory = *directory;
  if (const Json* filters = find_member(*member, "filters"); filters && !filters->is_null()) {
    if (!filters->is_array())
      return std::unexpected(argument_error(command, "filters", invalid_type_reason(*filters, "a sequence")));
    for (const auto& filter : *filters) {
      DialogFilter f;
      auto name = option_text(filter, command, "name");
      if (!name) return std::unexpected(name.error());
      // A filter without a name gets the empty string.
      f.name = name->value_or("");
      if (const Json* extensions = find_member(filter, "extensions"); extensions) {
        auto list = read_text_list_value(*extensions);
        if (!list) return std::unexpected(argument_error(command, "extensions", list.error()));
        f.extensions = std::move(*list);
      }
      options.filters.push_back(std::move(f));
    }
  }
  return options;
}

std::string null_json() { return "null"; }

// Encodes the text as a JSON string, so a path holding quotes or backslashes reaches the page as
// one value: C:\a becomes "C:\\a".
std::string text_json(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out = to_compact_json(Json(text));
  return out;
}

}  // namespace

bool is_allowed_plugin_command(std::string_view name) {
  for (auto allowed : kAllowedPluginCommands)
    if (allowed == name) return true;
  return false;
}

bool opens_native_dialog(std::string_view name) { return name.starts_with("plugin:dialog|"); }

bool is_openable_url(std::string_view url) {
  return starts_with_ascii_nocase(url, "http://") || starts_with_ascii_nocase(url, "https://") ||
         starts_with_ascii_nocase(url, "mailto:") || starts_with_ascii_nocase(url, "tel:");
}

PageRouter::PageRouter(CommandContext commands, PageServices services)
    : commands_(std::move(commands)), services_(std::move(services)) {}

void PageRouter::route(std::string name, std::string_view args_json, Responder::Callback reply) {
  CommandArgs args;
  // Empty args text leaves the arguments at their default. Unparsable text answers with the
  // parser's error, and nothing is dispatched.
  if (!args_json.empty()) {
    auto parsed = parse_command_json(args_json);
    if (!parsed) {
      Responder(std::move(reply)).fail("invalid args JSON for command `" + name + "`: " + parsed.error());
      return;
    }
    args.value = std::move(*parsed);
  }
  route(std::move(name), std::move(args), std::move(reply));
}

void PageRouter::route(std::string name, CommandArgs args, Responder::Callback reply) {
  Responder responder(std::move(reply));
  if (name.starts_with("plugin:")) {
    if (!is_allowed_plugin_command(name)) {
      responder.fail("Command " + name + " not allowed");
      return;
    }
    // Dialogs answer later; should one drop its answer, the text names this number.
    if (commands_.runtime != nullptr) responder.set_task_id(commands_.runtime->next_task_id());
    route_plugin(name, args, std::move(responder));
    return;
  }
  CommandRequest request{name, std::move(args), std::move(responder)};
  if (!command_dispatcher(commands_, std::move(request)))
    request.responder.fail("Command " + name + " not found");
}

void PageRouter::route_plugin(const std::string& name, const CommandArgs& args, Responder responder) {
  // The text after the '|', such as "enable" for "plugin:autostart|enable". Every allowed name
  // contains a '|'.
  const std::string_view command = std::string_view(name).substr(name.find('|') + 1);

  if (name.starts_with("plugin:event|")) {
    auto event = arg_text(name, args, "event");
    if (!event) return responder.fail(event.error());
    // listen passes true and unlisten passes false. The command answers null even when no
    // on_listen is set.
    if (services_.on_listen) services_.on_listen(*event, command == "listen");
    return responder.answer_json(null_json());
  }

  if (name.starts_with("plugin:opener|")) {
    if (!services_.opener) return responder.fail(std::string("opener service is not available"));
    auto url = arg_text(name, args, "url");
    if (!url) return responder.fail(url.error());
    if (!is_openable_url(*url)) return responder.fail("Not allowed to open url " + *url);
    if (auto opened = services_.opener->open_url(*url); !opened) return responder.fail(opened.error());
    return responder.answer_json(null_json());
  }

  if (name.starts_with("plugin:autostart|")) {
    if (!services_.autostart) return responder.fail(std::string("autostart service is not available"));
    if (command == "is_enabled") {
      auto enabled = services_.autostart->is_enabled();
      if (!enabled) return responder.fail(enabled.error());
      return responder.answer_json(*enabled ? "true" : "false");
    }
    // The allow-list lets only enable and disable reach this point, so any command other than
    // enable disables.
    auto done = command == "enable" ? services_.autostart->enable() : services_.autostart->disable();
    if (!done) return responder.fail(done.error());
    return responder.answer_json(null_json());
  }

  // plugin:dialog|…
  if (!services_.dialogs) return responder.fail(std::string("dialog service is not available"));
  if (command == "message") {
    MessageDialogOptions options;
    auto message = arg_text(name, args, "message");
    if (!message) return responder.fail(message.error());
    options.message = std::move(*message);
    // Unlike the file dialogs, the message dialog reads title, kind, okLabel and cancelLabel from
    // the top-level arguments, not from an "options" object.
    auto title = option_text(args.value, name, "title");
    if (!title) return responder.fail(title.error());
    options.title = std::move(*title);
    auto kind = option_text(args.value, name, "kind");
    if (!kind) return responder.fail(kind.error());
    // An absent kind, or one other than warning or error, leaves the default kind in options.
    if (*kind == "warning") options.kind = MessageKind::Warning;
    if (*kind == "error") options.kind = MessageKind::Error;
    auto ok_label = option_text(args.value, name, "okLabel");
    if (!ok_label) return responder.fail(ok_label.error());
    options.ok_label = std::move(*ok_label);
    auto cancel_label = option_text(args.value, name, "cancelLabel");
    if (!cancel_label) return responder.fail(cancel_label.error());
    options.cancel_label = std::move(*cancel_label);
    // The dialog callbacks are copyable; the responder is shared by their copies.
    auto shared = std::make_shared<Responder>(std::move(responder));
    services_.dialogs->message(options, [shared](bool ok) {
      shared->answer_json(ok ? "true" : "false");
    });
    return;
  }
  auto options = read_dialog_options(args, name);
  if (!options) return responder.fail(options.error());
  auto shared = std::make_shared<Responder>(std::move(responder));
  if (command == "save") {
    // A chosen path is answered as a JSON string, and a cancelled dialog as null.
    services_.dialogs->save(*options, [shared](std::optional<std::string> path) {
      shared->answer_json(path ? text_json(*path) : null_json());
    });
    return;
  }
  // Copied out because the options object is local and the callback may run after route_plugin
  // returns.
  const bool multiple = options->multiple;
  services_.dialogs->open(*options, [shared, multiple](DialogPaths paths) {
    // No paths gives null. Otherwise a single-choice dialog answers its first path as a string,
    // and a multiple-choice one answers an array such as ["/a","/b"].
    if (paths.empty()) return shared->answer_json(null_json());
    if (!multiple) return shared->answer_json(text_json(paths.front()));
    Json list = Json::array();
    for (auto& path : paths) list.push_back(std::move(path));
    shared->answer_json(to_compact_json(list));
  });
}

}  // namespace vyre
