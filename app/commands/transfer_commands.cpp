// The commands that move data across the vault's boundary: "preview_entry", "export_entries"
// and "import_paths".
#include "app/commands/command_args.hpp"
#include "app/commands/command_set.hpp"
#include "app/commands/json_writer.hpp"
#include "app/commands/long_command.hpp"
#include "app/commands/record_json.hpp"
#include "app/vault_operations.hpp"
#include "core/import.hpp"

namespace vyre {

void preview_entry_command(const CommandContext& ctx, CommandRequest request) {
  // Each argument is read in turn, and the first missing or malformed one answers the request with
  // its error and returns, so the body never runs.
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto path = arg_text("preview_entry", request.args, "path");
    if (!path) return request.responder.fail(path.error());
    auto max_bytes = arg_size("preview_entry", request.args, "maxBytes");
    if (!max_bytes) return request.responder.fail(max_bytes.error());
    answer_from_body<PreviewResult>(
        ctx, std::move(request.responder),
        [app = ctx.app, path = *path, max_bytes = *max_bytes]() {
          return preview_entry_task(app, path, max_bytes);
        },
        [](const PreviewResult& preview) {
          std::string out;
          // Room for the fixed part plus the text and data URL lengths, so writing a large preview
          // seldom has to grow the buffer.
          out.reserve(ANSWER_BUFFER_RESERVE + preview.text.size() + preview.dataUrl.size());
          write_preview_result_json(preview, out);
          return out;
        });
  });
}

void export_entries_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto entries = arg_text_list("export_entries", request.args, "entries");
    if (!entries) return request.responder.fail(entries.error());
    auto dest_dir = arg_text("export_entries", request.args, "destDir");
    if (!dest_dir) return request.responder.fail(dest_dir.error());
    answer_from_body<std::uint32_t>(
        ctx, std::move(request.responder),
        [app = ctx.app, entries = std::move(*entries), dest_dir = *dest_dir]() {
          return export_entries_task(app, entries, dest_dir);
        },
        [](std::uint32_t written) {
          std::string out;
          append_json_u64(out, written);
          return out;
        });
  });
}

void import_paths_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto paths = arg_text_list("import_paths", request.args, "paths");
    if (!paths) return request.responder.fail(paths.error());
    auto dest = arg_text("import_paths", request.args, "dest");
    if (!dest) return request.responder.fail(dest.error());
    answer_from_body<ImportResult>(
        ctx, std::move(request.responder),
        [app = ctx.app, paths = std::move(*paths), dest = *dest]() {
          return import_paths_task(app, paths, dest);
        },
        [](const ImportResult& result) {
          std::string out;
          // Only the fixed reserve here, because the result's size is not known until it is
          // written.
          out.reserve(ANSWER_BUFFER_RESERVE);
          write_import_result_json(result, out);
          return out;
        });
  });
}

}  // namespace vyre
