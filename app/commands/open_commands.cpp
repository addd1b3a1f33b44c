// The commands that decide which vault is open: "create_vault", "unlock_vault" and
// "destroy_vault".
#include "app/app_state.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/command_set.hpp"
#include "app/commands/create_req.hpp"
#include "app/commands/host_path.hpp"
#include "app/commands/keyfile.hpp"
#include "app/commands/long_command.hpp"
#include "app/commands/record_json.hpp"
#include "app/commands/vault_name_limit.hpp"
#include "app/vault_operations.hpp"
#include "core/platform/file.hpp"
#include "core/platform/host_text.hpp"

namespace vyre {
namespace {

constexpr std::string_view kShortPassword = "口令至少 8 位，建议混合大小写字母、数字与符号";

// The path less its last component, or nothing for a bare root.
std::optional<std::string> parent_text(const std::string& path) {
  // Trailing separators are skipped first, then the last component and the separators before it
  // are cut, with '/' and '\' both counting. Traced: "/a/b//c/" trims to "/a/b//c", cuts at the
  // '/' before "c", backs over "//" and gives "/a/b"; "/x" gives "/"; "///" gives nothing.
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  if (end == 0) return std::nullopt;  // "/" and the like
  const std::size_t cut = path.find_last_of("/\\", end - 1);
  // exists_on_disk counts an empty parent as missing, so create_vault refuses a bare file name
  // with the missing-folder text.
  if (cut == std::string::npos) return std::string();  // a bare file name: an empty parent
  std::size_t parent_end = cut;
  while (parent_end > 0 && (path[parent_end - 1] == '/' || path[parent_end - 1] == '\\')) --parent_end;
  if (parent_end == 0) return path.substr(0, 1);  // directly under the root
  return path.substr(0, parent_end);
}

bool exists_on_disk(const std::string& path) {
  if (path.empty()) return false;
  // A path the host conversion rejects counts as missing rather than as an error.
  const auto host = host_path_from_text(path);
  return host && native_file_system().exists(*host);
}


void answer_vault_info(const CommandContext& ctx, Responder responder,
                       std::move_only_function<std::expected<VaultInfo, std::string>()> body) {
  // answer_from_body takes the body and the responder from here; a successful VaultInfo is
  // formatted by respond_vault_info.
  answer_from_body<VaultInfo>(ctx, std::move(responder), std::move(body),
                              [](const VaultInfo& info) { return respond_vault_info(info); });
}

}  // namespace

void create_vault_command(const CommandContext& ctx, CommandRequest request) {
  // The argument checks and the keyfile read run in this order before the vault task is handed on,
  // and the first one that fails answers the request.
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto member = find_argument("create_vault", request.args, "req");
    if (!member) return request.responder.fail(member.error());
    auto req = read_create_req(**member);
    if (!req) return request.responder.fail(argument_error("create_vault", "req", req.error()));

    // Length is counted in code points, not bytes: eight CJK characters (24 bytes) pass, and seven
    // ASCII letters fail. The name limit below is in bytes.
    if (count_code_points(req->password.view()) < 8) return request.responder.fail(std::string(kShortPassword));
    if (req->name.size() > MAX_VAULT_NAME_BYTES) return request.responder.fail(std::string(VAULT_NAME_TOO_LONG));
    auto host_path = host_path_from_text(req->path);
    if (!host_path) return request.responder.fail(format_vault_error(host_path.error()));
    // A path with no parent, such as "/", skips this check.
    if (const auto parent = parent_text(req->path); parent && !exists_on_disk(*parent))
      return request.responder.fail("所在目录不存在：" + *parent);
    // Both sizes come in MiB, and either one refused by mib_fits_in_bytes gets the same range
    // text.
    if (!mib_fits_in_bytes(req->size_mb) || !mib_fits_in_bytes(req->hidden_reserve_mb))
      return request.responder.fail(std::string("容器大小超出范围"));
    auto digest = read_keyfile(req->keyfile_path);
    if (!digest) return request.responder.fail(digest.error());

    // The closure holds its own values: the host path, the password and the keyfile digest are
    // moved out of the request and req, and the rest are copied. It therefore needs neither of
    // them after this lambda returns.
    answer_vault_info(
        ctx, std::move(request.responder),
        [app = ctx.app, kdf = ctx.kdf, path = std::move(*host_path), password = std::move(req->password),
         size_mb = req->size_mb, name = req->name, reserve_mb = req->hidden_reserve_mb,
         digest = std::move(*digest)]() {
          return create_vault_task(app, path, password.view(), size_mb, name, reserve_mb,
                                   digest.get(), kdf);
        });
  });
}

void unlock_vault_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto path = arg_text("unlock_vault", request.args, "path");
    if (!path) return request.responder.fail(path.error());
    auto password = arg_secret_text("unlock_vault", request.args, "password");
    if (!password) return request.responder.fail(password.error());
    auto keyfile = arg_optional_text("unlock_vault", request.args, "keyfilePath");
    if (!keyfile) return request.responder.fail(keyfile.error());
    // Unlike create_vault, only the path's conversion and the keyfile are checked before the task.
    auto host_path = host_path_from_text(*path);
    if (!host_path) return request.responder.fail(format_vault_error(host_path.error()));
    auto digest = read_keyfile(*keyfile);
    if (!digest) return request.responder.fail(digest.error());

    answer_vault_info(ctx, std::move(request.responder),
                      [app = ctx.app, path = std::move(*host_path), password = std::move(*password),
                       digest = std::move(*digest)]() {
                        return unlock_vault_task(app, path, password.view(), digest.get());
                      });
  });
}

void destroy_vault_command(const CommandContext& ctx, CommandRequest request) {
  start_task(ctx, std::move(request), [](const CommandContext& ctx, CommandRequest request) {
    auto path = arg_text("destroy_vault", request.args, "path");
    if (!path) return request.responder.fail(path.error());
    auto password = arg_secret_text("destroy_vault", request.args, "password");
    if (!password) return request.responder.fail(password.error());
    auto keyfile = arg_optional_text("destroy_vault", request.args, "keyfilePath");
    if (!keyfile) return request.responder.fail(keyfile.error());
    // Refused before the open vault is closed for it.
    auto host_path = host_path_from_text(*path);
    if (!host_path) return request.responder.fail(format_vault_error(host_path.error()));

    // A vault file cannot be deleted while this process holds it open: close it first.
    bool closed_open_vault = false;
    {
      // The lock is held only while the matching vault is moved out and its slot emptied.
      // drop_vault then runs after the guard's scope has ended, outside the lock. A broken lock,
      // or a vault open at another path, leaves the state untouched and closed_open_vault false.
      AppState& state = ctx.app.state();
      std::optional<Vault> closing;
      {
        auto guard = state.open_vault.lock();
        // The open vault's stored path and the page's text are compared with same_host_path, not
        // byte for byte.
        if (!guard.broken() && guard->has_value() &&
            same_host_path(host_text((*guard)->path), *path)) {
          closing = std::move(*guard);
          guard->reset();
        }
      }
      if (closing) {
        drop_vault(std::move(*closing));
        closed_open_vault = true;
      }
    }
    // A failure after the vault was closed must still tell the page it is no longer open.
    Responder responder(
        [inner = std::move(request.responder), app = ctx.app, closed_open_vault](
            CommandAnswer answer) mutable {
          // Only a failing answer adds the vault-locked event, with a null payload; a successful
          // answer passes straight through.
          if (!answer && closed_open_vault) app.emit("vault-locked", nullptr);
          inner.answer(std::move(answer));
        });

    // The keyfile is read after the close, so a bad keyfile still answers through the wrapper, and
    // the page learns that the vault was closed.
    auto digest = read_keyfile(*keyfile);
    if (!digest) return responder.fail(digest.error());
    answer_from_body<bool>(
        ctx, std::move(responder),
        [app = ctx.app, path = std::move(*host_path), password = std::move(*password),
         digest = std::move(*digest)]() -> std::expected<bool, std::string> {
          auto done = destroy_vault_task(app, path, password.view(), digest.get());
          if (!done) return std::unexpected(done.error());
          // The bool carries no information; success is answered as JSON null by the formatter
          // below.
          return true;
        },
        [](bool) { return std::string("null"); });
  });
}

}  // namespace vyre
