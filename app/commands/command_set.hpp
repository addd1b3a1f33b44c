// The command functions the dispatcher selects from, grouped by the files that implement them.
// Quick commands return their answer; long commands take the request and answer it from a task.
// Thread-safety: quick commands run on the caller's thread; long commands return at once.
#pragma once

#include "app/commands/command_context.hpp"
#include "app/commands/command_request.hpp"

namespace vyre {

// Quick commands on the open vault.
CommandAnswer touch_activity_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer current_vault_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer list_dir_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer dir_stats_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer vault_free_info_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer create_folder_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer rename_entry_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer delete_entry_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer lock_vault_command(const CommandContext& ctx, const CommandArgs& args);

// Quick commands for settings, recent vaults, the audit log and the desktop.
CommandAnswer get_settings_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer save_settings_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer recent_vaults_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer forget_vault_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer audit_logs_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer reveal_path_command(const CommandContext& ctx, const CommandArgs& args);
CommandAnswer open_path_command(const CommandContext& ctx, const CommandArgs& args);

// Long commands.
void create_vault_command(const CommandContext& ctx, CommandRequest request);
void unlock_vault_command(const CommandContext& ctx, CommandRequest request);
void destroy_vault_command(const CommandContext& ctx, CommandRequest request);
void verify_vault_command(const CommandContext& ctx, CommandRequest request);
void expand_vault_command(const CommandContext& ctx, CommandRequest request);
void create_hidden_command(const CommandContext& ctx, CommandRequest request);
void change_password_command(const CommandContext& ctx, CommandRequest request);
void preview_entry_command(const CommandContext& ctx, CommandRequest request);
void export_entries_command(const CommandContext& ctx, CommandRequest request);
void import_paths_command(const CommandContext& ctx, CommandRequest request);
void export_audit_command(const CommandContext& ctx, CommandRequest request);
void check_update_command(const CommandContext& ctx, CommandRequest request);

}  // namespace vyre
