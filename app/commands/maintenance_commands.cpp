// The maintenance commands on the open vault: "verify_vault", "expand_vault", "create_hidden"
// and "change_password".
#include "app/commands/command_args.hpp"
#include "app/commands/command_set.hpp"
#include "app/commands/json_writer.hpp"
#include "app/commands/keyfile.hpp"
#include "app/commands/long_command.hpp"
#include "app/commands/record_json.hpp"
#include "app/commands/vault_name_limit.hpp"
#include "app/vault_operations.hpp"

namespace vyre {

void verify_vault_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    // Each argument check runs inside the task, so even a bad argument is answered from the worker
    // thread; `return ...fail(...)` works because fail returns void.
    auto full = arg_flag("verify_vault", request.args, "full");
    if (!full) return request.responder.fail(full.error());
    answer_from_body<VerifyReport>(
        ctx, std::move(request.responder),
        [app = ctx.app, full = *full]() { return verify_vault_task(app, full); },
        [](const VerifyReport& report) {
          std::string out;
          out.reserve(ANSWER_BUFFER_RESERVE);
          write_verify_report_json(report, out);
          return out;
        });
  });
}

void expand_vault_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto extra_mb = arg_u64("expand_vault", request.args, "extraMb");
    if (!extra_mb) return request.responder.fail(extra_mb.error());
    // Zero is refused before the range check; 17592186044416 (2^44) MiB fails mib_fits_in_bytes
    // and gets "扩容大小超出范围".
    if (*extra_mb == 0) return request.responder.fail(std::string("扩容大小必须大于 0"));
    if (!mib_fits_in_bytes(*extra_mb)) return request.responder.fail(std::string("扩容大小超出范围"));
    using Pair = std::pair<std::uint64_t, std::uint64_t>;
    // The answer is the two numbers expand_vault_task returns, written as a two-element array.
    answer_from_body<Pair>(
        ctx, std::move(request.responder),
        [app = ctx.app, extra_mb = *extra_mb]() { return expand_vault_task(app, extra_mb); },
        [](const Pair& pair) { return write_u64_pair_json(pair.first, pair.second); });
  });
}

void create_hidden_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto password = arg_secret_text("create_hidden", request.args, "password");
    if (!password) return request.responder.fail(password.error());
    auto size_mb = arg_u64("create_hidden", request.args, "sizeMb");
    if (!size_mb) return request.responder.fail(size_mb.error());
    auto name = arg_text("create_hidden", request.args, "name");
    if (!name) return request.responder.fail(name.error());
    // The length is counted in code points, not bytes: eight CJK characters take 24 bytes and
    // pass, while "abcdefg" fails. All three arguments are read first, so an argument error is
    // reported before a short password.
    if (count_code_points(password->view()) < 8)
      return request.responder.fail(std::string("隐藏卷口令至少 8 位"));
    // The name limit is in bytes, unlike the password rule above.
    if (name->size() > MAX_VAULT_NAME_BYTES) return request.responder.fail(std::string(VAULT_NAME_TOO_LONG));
    // The password is moved into the body, so the secret lives only in the queued closure; the
    // name is copied.
    answer_from_body<HiddenInfo>(
        ctx, std::move(request.responder),
        [app = ctx.app, password = std::move(*password), size_mb = *size_mb,
         name = *name]() { return create_hidden_task(app, password.view(), size_mb, name); },
        [](const HiddenInfo& hidden) {
          std::string out;
          out.reserve(ANSWER_BUFFER_RESERVE);
          write_hidden_info_json(hidden, out);
          return out;
        });
  });
}

void change_password_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto old_password = arg_secret_text("change_password", request.args, "oldPassword");
    if (!old_password) return request.responder.fail(old_password.error());
    auto new_password = arg_secret_text("change_password", request.args, "newPassword");
    if (!new_password) return request.responder.fail(new_password.error());
    auto keyfile = arg_optional_text("change_password", request.args, "keyfilePath");
    if (!keyfile) return request.responder.fail(keyfile.error());
    // Only the new password has a length rule here.
    if (count_code_points(new_password->view()) < 8)
      return request.responder.fail(std::string("新口令至少 8 位"));
    // The keyfile is read and hashed on the worker before the body is queued, so a keyfile error
    // is answered without reaching the blocking pool; a null or blank path gives an empty digest.
    auto digest = read_keyfile(*keyfile);
    if (!digest) return request.responder.fail(digest.error());
    answer_from_body<bool>(
        ctx, std::move(request.responder),
        [app = ctx.app, kdf = ctx.kdf, old_password = std::move(*old_password),
         new_password = std::move(*new_password),
         digest = std::move(*digest)]() -> std::expected<bool, std::string> {
          // On success the page gets JSON null; the bool only carries success through
          // run_blocking, and the writer ignores it.
          auto done = change_password_task(app, old_password.view(), new_password.view(), digest.get(), kdf);
          if (!done) return std::unexpected(done.error());
          return true;
        },
        [](bool) { return std::string("null"); });
  });
}

}  // namespace vyre
