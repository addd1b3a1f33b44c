// The quick commands for settings, the recent-vault list, the audit log and the desktop's
// opener. None touches the open vault or the activity time.
#include <mutex>
#include <string>

#include "app/app_state.hpp"
#include "app/audit_log.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/command_set.hpp"
#include "app/commands/json_writer.hpp"
#include "app/commands/page_path.hpp"
#include "app/commands/record_json.hpp"
#include "app/commands/text_format.hpp"
#include "app/recent_vaults.hpp"
#include "app/settings.hpp"
#include "app/settings_file.hpp"

namespace vyre {
namespace {


}  // namespace

CommandAnswer get_settings_command(const CommandContext& ctx, const CommandArgs&) {
  // A broken settings lock leaves this default-constructed value, so the page still receives a
  // full settings object instead of an error.
  Settings settings;
  {
    auto guard = ctx.app.state().current_settings.lock();
    if (!guard.broken()) settings = *guard;
  }
  return write_settings_json(settings, JsonForm::Compact);
}

CommandAnswer save_settings_command(const CommandContext& ctx, const CommandArgs& args) {
  auto member = find_argument("save_settings", args, "settings");
  if (!member) return std::unexpected(member.error());
  // Re-read from text so the reader sees every occurrence of a repeated key.
  auto received = read_settings_json(std::string_view(to_compact_json(**member)));
  // A parse failure is wrapped with the command and member names, so the answer says which
  // argument was rejected.
  if (!received) return std::unexpected(argument_error("save_settings", "settings", received.error()));

  Settings saved = std::move(*received);
  {
    // The recent list belongs to the file: unlocks and creations add rows to it while the page
    // holds an older copy, so keep the file's rows instead of the page's.
    std::lock_guard hold(*ctx.app.settings_file_mutex);
    // The unlocked load and store expect settings_file_mutex to be held already. Doing the read
    // and the write under this one hold means no other holder of the mutex can change the file
    // between them.
    saved.recent = load_settings_unlocked(ctx.app).recent;
    // A failed store returns before the in-memory settings are touched, so memory never holds
    // values the file refused.
    if (auto stored = store_settings_unlocked(ctx.app, saved); !stored)
      return std::unexpected(stored.error());
  }
  {
    auto guard = ctx.app.state().current_settings.lock();
    // Memory is updated only after the file write succeeded. A broken lock skips this step,
    // leaving the new values in the file alone.
    if (!guard.broken()) *guard = saved;
  }
  // The answer is what was stored, including the file's recent rows, rather than the request
  // echoed back.
  return write_settings_json(saved, JsonForm::Compact);
}

CommandAnswer recent_vaults_command(const CommandContext& ctx, const CommandArgs&) {
  const Settings settings = load_settings(ctx.app);
  std::string out;
  out.reserve(ANSWER_BUFFER_RESERVE);
  out += '[';
  bool first = true;
  for (const auto& row : settings.recent) {
    if (!first) out += ',';
    first = false;
    out += '{';
    append_json_key(out, "path");
    append_json_text(out, row.path);
    out += ',';
    append_json_key(out, "name");
    append_json_text(out, row.name);
    out += ',';
    append_json_key(out, "size");
    append_json_u64(out, row.size);
    out += ',';
    append_json_key(out, "lastOpened");
    append_json_i64(out, row.last_opened);
    out += ',';
    append_json_key(out, "exists");
    // Existence is checked again for every row on each call. A vault file removed since it was
    // recorded therefore shows false without the stored list changing.
    append_json_bool(out, names_existing_file(row.path));
    out += '}';
  }
  out += ']';
  return out;
}

CommandAnswer forget_vault_command(const CommandContext& ctx, const CommandArgs& args) {
  auto path = arg_text("forget_vault", args, "path");
  if (!path) return std::unexpected(path.error());
  forget_recent_vault(ctx.app, *path);
  return null_answer();
}

CommandAnswer audit_logs_command(const CommandContext& ctx, const CommandArgs& args) {
  auto limit = arg_size("audit_logs", args, "limit");
  if (!limit) return std::unexpected(limit.error());
  const auto records = read_audit(ctx.app, *limit);
  std::string out;
  out.reserve(ANSWER_BUFFER_RESERVE);
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    write_audit_record_json(records[i], out);
  }
  out += ']';
  return out;
}

CommandAnswer reveal_path_command(const CommandContext& ctx, const CommandArgs& args) {
  auto path = arg_text("reveal_path", args, "path");
  if (!path) return std::unexpected(path.error());
  // The path check runs before the opener check, so a refused path reports the check's error even
  // when no opener is present. The opener is reached only when both checks pass.
  if (auto ok = check_reveal_path(*path); !ok) return std::unexpected(ok.error());
  if (!ctx.opener) return std::unexpected(std::string("opener service is not available"));
  if (auto shown = ctx.opener->reveal(*path); !shown) return std::unexpected(shown.error());
  return null_answer();
}

CommandAnswer open_path_command(const CommandContext& ctx, const CommandArgs& args) {
  auto path = arg_text("open_path", args, "path");
  if (!path) return std::unexpected(path.error());
  if (auto ok = check_open_path(*path); !ok) return std::unexpected(ok.error());
  if (!ctx.opener) return std::unexpected(std::string("opener service is not available"));
  if (auto opened = ctx.opener->open_path(*path); !opened) return std::unexpected(opened.error());
  return null_answer();
}

}  // namespace vyre
