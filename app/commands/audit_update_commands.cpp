// The two long commands without a vault: "export_audit" copies the audit log to a file the
// user chose; "check_update" asks the release manifest for a newer version.
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/audit_export.hpp"
#include "app/audit_log.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/command_set.hpp"
#include "app/commands/json_writer.hpp"
#include "app/commands/long_command.hpp"
#include "app/commands/record_json.hpp"
#include "app/commands/text_format.hpp"
#include "app/commands/update_check.hpp"
#include "core/platform/host_text.hpp"

namespace vyre {
namespace {

constexpr std::uint64_t kAuditExportLimit = 100000;
static_assert(kAuditExportLimit <= MAX_AUDIT_RECORDS, "the reader would cut the export short");

std::expected<std::uint64_t, std::string> export_audit_to(const AppContext& app,
                                                          const std::string& dest) {
  // A snapshot: the log is read before the destination is touched. A log that exists but cannot
  // be read is an error: an empty copy would pass for an empty log.
  const auto read = read_audit_records(app, kAuditExportLimit);
  if (!read) return std::unexpected(read.error());
  const auto& records = *read;
  const auto converted = host_path_from_text(dest);
  if (!converted) return std::unexpected(format_vault_error(converted.error()));
  std::string content;
  content.reserve(records.size() * 96);
  for (const auto& record : records) {
    write_audit_record_json(record, content);
    content += '\n';
  }
  // Replaced in one step: a failed export leaves the old file as it was, never half-written.
  if (auto written = write_audit_copy(app, *converted, content); !written)
    return std::unexpected(std::move(written.error()));
  return records.size();
}

}  // namespace

void export_audit_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto dest = arg_text("export_audit", request.args, "dest");
    if (!dest) return request.responder.fail(dest.error());
    auto count = export_audit_to(ctx.app, *dest);
    if (!count) return request.responder.fail(count.error());
    std::string out;
    append_json_u64(out, *count);
    request.responder.answer_json(std::move(out));
  });
}

void check_update_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    if (!ctx.update_check)
      return request.responder.fail(std::string("升级组件初始化失败：未配置更新检查"));
    auto checker = UpdateChecker::prepare(*ctx.update_check);
    if (!checker) return request.responder.fail("升级组件初始化失败：" + checker.error());
    // The network wait (proxy discovery included) holds a thread of the network pool, never a
    // worker nor one of the blocking pool's, so container work never waits behind checks.
    using Offer = std::optional<UpdateInfo>;
    answer_from_body<Offer>(
        ctx, std::move(request.responder),
        [checker = std::move(*checker)]() -> std::expected<Offer, std::string> {
          auto offer = checker.check();
          if (!offer) return std::unexpected("检查更新失败：" + offer.error());
          return std::move(*offer);
        },
        [](const Offer& offer) {
          if (!offer) return std::string("null");
          std::string out;
          out.reserve(ANSWER_BUFFER_RESERVE);
          write_update_info_json(*offer, out);
          return out;
        },
        TaskRuntime::BodyPool::Network);
  });
}

}  // namespace vyre
