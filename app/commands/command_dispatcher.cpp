/*
 * Maps a command name to its handler through a fixed table and runs it. A quick command is called
 * inline, and its answer goes back through the request's responder. A long command takes ownership
 * of the request, gets a task number first when a runtime exists, and answers later by itself. An
 * unknown name returns false before the request is moved from, so the caller still holds it
 * intact. Every known name gets exactly one answer path.
 */
#include "app/commands/command_dispatcher.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "app/commands/command_set.hpp"

namespace vyre {
namespace {

using QuickCommand = CommandAnswer (*)(const CommandContext&, const CommandArgs&);
using LongCommand = void (*)(const CommandContext&, CommandRequest);

// In the table, each row sets exactly one of quick and long_running; the other is null.
struct CommandEntry {
  std::string_view name;
  QuickCommand quick;
  LongCommand long_running;
};

// The 28 must equal the row count: a shorter list still compiles, leaving trailing rows with an
// empty name and both handlers null.
constexpr std::array<CommandEntry, 28> kCommands{{
    {"get_settings", get_settings_command, nullptr},
    {"save_settings", save_settings_command, nullptr},
    {"recent_vaults", recent_vaults_command, nullptr},
    {"forget_vault", forget_vault_command, nullptr},
    {"audit_logs", audit_logs_command, nullptr},
    {"reveal_path", reveal_path_command, nullptr},
    {"open_path", open_path_command, nullptr},
    {"touch_activity", touch_activity_command, nullptr},
    {"current_vault", current_vault_command, nullptr},
    {"list_dir", list_dir_command, nullptr},
    {"dir_stats", dir_stats_command, nullptr},
    {"vault_free_info", vault_free_info_command, nullptr},
    {"create_folder", create_folder_command, nullptr},
    {"rename_entry", rename_entry_command, nullptr},
    {"delete_entry", delete_entry_command, nullptr},
    {"lock_vault", lock_vault_command, nullptr},
    {"create_vault", nullptr, create_vault_command},
    {"unlock_vault", nullptr, unlock_vault_command},
    {"destroy_vault", nullptr, destroy_vault_command},
    {"verify_vault", nullptr, verify_vault_command},
    {"expand_vault", nullptr, expand_vault_command},
    {"create_hidden", nullptr, create_hidden_command},
    {"change_password", nullptr, change_password_command},
    {"preview_entry", nullptr, preview_entry_command},
    {"export_entries", nullptr, export_entries_command},
    {"import_paths", nullptr, import_paths_command},
    {"export_audit", nullptr, export_audit_command},
    {"check_update", nullptr, check_update_command},
}};

// A linear search by exact, case-sensitive name; the first row that matches wins.
const CommandEntry* find_command(std::string_view name) {
  const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                               [&](const CommandEntry& e) { return e.name == name; });
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool command_dispatcher(const CommandContext& context, CommandRequest&& request) {
  const CommandEntry* entry = find_command(request.name);
  if (entry == nullptr) return false;
  // The request is moved from only after the name is known, which keeps the false return harmless
  // to the caller.
  CommandRequest owned = std::move(request);
  if (entry->long_running != nullptr) {
    // The task's number, for the text its responder answers if the task is dropped.
    if (context.runtime != nullptr) owned.responder.set_task_id(context.runtime->next_task_id());
    // From here the long command owns the request and must answer through its responder itself.
    entry->long_running(context, std::move(owned));
    return true;
  }
  // The answer needs an initial value before the try; an empty error stands there and is always
  // replaced below.
  CommandAnswer answer = std::unexpected(std::string());
  try {
    answer = entry->quick(context, owned.args);
  } catch (...) {
    // A quick command never throws by design; if one does, the page still gets one answer, in
    // the same words as a failed body, numbered like a task of the runtime.
    const std::uint64_t id = context.runtime != nullptr ? context.runtime->next_task_id() : 0;
    // Without a runtime the reported task number is 0.
    answer = std::unexpected(std::string(BACKGROUND_FAILURE_PREFIX) +
                             describe_task_panic(id, std::current_exception()));
  }
  // Reached after either a normal return or a caught exception, so a quick command always gets its
  // single answer.
  owned.responder.answer(std::move(answer));
  return true;
}

}  // namespace vyre
