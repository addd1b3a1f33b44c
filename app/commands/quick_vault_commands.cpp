// The quick commands on the open vault and the idle clock: they run on the host's main thread,
// refresh the activity time where the command table says so, and hold the open-vault lock only
// for their own work.
#include <string>

#include "app/app_state.hpp"
#include "app/audit_log.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/command_set.hpp"
#include "app/commands/json_writer.hpp"
#include "app/commands/record_json.hpp"
#include "app/recent_vaults.hpp"
#include "app/vault_info.hpp"
#include "app/vault_operations.hpp"
#include "core/chunk_store.hpp"
#include "core/listing.hpp"
#include "core/platform/file.hpp"

namespace vyre {

CommandAnswer touch_activity_command(const CommandContext& ctx, const CommandArgs&) {
  record_activity(ctx.app.state());
  return null_answer();
}

CommandAnswer current_vault_command(const CommandContext& ctx, const CommandArgs&) {
  auto guard = ctx.app.state().open_vault.lock();
  if (guard.broken() || !guard->has_value()) return null_answer();
  const VaultInfo info = build_vault_info(**guard);
  return respond_vault_info(info);
}

CommandAnswer list_dir_command(const CommandContext& ctx, const CommandArgs& args) {
  auto dir = arg_text("list_dir", args, "dir");
  if (!dir) return std::unexpected(dir.error());
  AppState& state = ctx.app.state();
  record_activity(state);
  std::expected<std::vector<DirItem>, VaultError> items = std::unexpected(VaultError{});
  {
    auto access = lock_open_vault(state);
    if (!access) return std::unexpected(access.error());
    items = list_directory(access->vault(), *dir);
  }
  if (!items) return std::unexpected(format_vault_error(items.error()));
  std::string out;
  out.reserve(ANSWER_BUFFER_RESERVE);
  write_dir_items_json(*items, out);
  return out;
}

CommandAnswer dir_stats_command(const CommandContext& ctx, const CommandArgs& args) {
  auto dir = arg_text("dir_stats", args, "dir");
  if (!dir) return std::unexpected(dir.error());
  AppState& state = ctx.app.state();
  record_activity(state);
  auto access = lock_open_vault(state);
  if (!access) return std::unexpected(access.error());
  const auto [bytes, entries] = folder_stats(access->vault().manifest.e, *dir);
  return write_u64_pair_json(bytes, entries);
}

CommandAnswer vault_free_info_command(const CommandContext& ctx, const CommandArgs&) {
  AppState& state = ctx.app.state();
  record_activity(state);
  auto access = lock_open_vault(state);
  if (!access) return std::unexpected(access.error());
  const Vault& vault = access->vault();
  // The summary's capacity is the data-area length; read it directly rather than summing
  // every entry's size for a figure that is not used.
  return write_u64_pair_json(free_bytes(vault), vault.data_len);
}

CommandAnswer create_folder_command(const CommandContext& ctx, const CommandArgs& args) {
  auto dir = arg_text("create_folder", args, "dir");
  if (!dir) return std::unexpected(dir.error());
  auto name = arg_text("create_folder", args, "name");
  if (!name) return std::unexpected(name.error());
  auto done = create_folder_task(ctx.app, *dir, *name);
  if (!done) return std::unexpected(done.error());
  return null_answer();
}

CommandAnswer rename_entry_command(const CommandContext& ctx, const CommandArgs& args) {
  auto path = arg_text("rename_entry", args, "path");
  if (!path) return std::unexpected(path.error());
  auto new_name = arg_text("rename_entry", args, "newName");
  if (!new_name) return std::unexpected(new_name.error());
  auto done = rename_entry_task(ctx.app, *path, *new_name);
  if (!done) return std::unexpected(done.error());
  return null_answer();
}

CommandAnswer delete_entry_command(const CommandContext& ctx, const CommandArgs& args) {
  auto path = arg_text("delete_entry", args, "path");
  if (!path) return std::unexpected(path.error());
  auto done = delete_entry_task(ctx.app, *path);
  if (!done) return std::unexpected(done.error());
  return null_answer();
}

CommandAnswer lock_vault_command(const CommandContext& ctx, const CommandArgs&) {
  AppState& state = ctx.app.state();
  std::optional<std::string> name;
  std::optional<std::string> hidden_path;
  {
    auto guard = state.open_vault.lock();
    if (!guard.broken() && guard->has_value()) {
      name = (*guard)->manifest.n;
      if ((*guard)->is_hidden) hidden_path = display_path((*guard)->path);
    }
  }
  // Closes the vault even behind a broken lock: the page is told below that it is locked, and
  // a vault must never stay open after that.
  drop_open_vault(state);
  // A hidden volume's own name would betray it in the plain log: it goes by its file's name
  // in the recent list, as on unlock.
  if (hidden_path) name = recent_vault_name(ctx.app, *hidden_path);
  if (name) append_audit(ctx.app, "lock", *name);
  ctx.app.emit("vault-locked", nullptr);
  return null_answer();
}

}  // namespace vyre
