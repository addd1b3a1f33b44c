/*
 * Runs each command's container work. Bodies on the open vault take the open-vault access, call
 * one core function, and most then write an audit line. Create and unlock build a fresh Vault
 * instead and pass it to adopt_new_vault, which records it in the recent list, the audit log and
 * the activity time, then installs it as the open vault. failure turns core errors into the one
 * text the page shows. Pool bodies record activity only once access is granted, inline ones before
 * trying the lock; preview records none, and destroy touches no app state.
 */
#include "app/vault_operations.hpp"

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/audit_log.hpp"
#include "app/kept_data_files.hpp"
#include "app/platform/app_files.hpp"
#include "app/recent_vaults.hpp"
#include "core/chunk_store.hpp"
#include "core/create_container.hpp"
#include "core/crypto.hpp"
#include "core/destroy.hpp"
#include "core/entry_changes.hpp"
#include "core/expand.hpp"
#include "core/export.hpp"
#include "core/hidden_volume.hpp"
#include "core/import.hpp"
#include "core/password_change.hpp"

namespace vyre {
namespace {

// 1048576; sizes are printed in whole MiB with truncation, so 3.5 MiB shows as 3.
constexpr std::uint64_t MIB = 1u << 20;

std::unexpected<std::string> failure(const VaultError& error) { return std::unexpected(format_vault_error(error)); }

// The steps after a new vault is open: recent list, audit record, activity, install. The status
// record is built before the install and is what the caller answers.
OperationValue<VaultInfo> adopt_new_vault(const AppContext& app, const std::filesystem::path& path, Vault vault,
                                          std::string_view action, const std::string& detail_suffix) {
    AppState& state = app.state();
    VaultInfo info = build_vault_info(vault);
    // An unreadable file size is recorded as 0 rather than failing the adoption.
    const std::uint64_t size = file_size_of(path).value_or(0);
    // The list and the audit log are plain text beside the vault: a hidden volume's name would
    // betray it there, so both name it as the list already does.
    std::string shown_name = info.info.name;
    if (info.info.hidden) {
        // shown_name takes the name the list keeps, so the audit line below matches the recent
        // row.
        shown_name = remember_recent_vault_keeping_name(app, info.path, size);
    } else {
        remember_recent_vault(app, info.path, info.info.name, size);
    }
    append_audit(app, action, shown_name + detail_suffix);
    record_activity(state);
    // With the open-vault lock broken the new vault is dropped, not half-installed; saying so
    // beats answering a status record for a vault that is not open.
    if (!install_open_vault(state, std::move(vault))) return std::unexpected(std::string(STATE_LOCK_BROKEN));
    return info;
}

// The first steps of a blocking-pool body on the open vault: access rule, then activity.
std::expected<OpenVaultAccess, std::string> hold_open_vault_with_activity(AppState& state) {
    auto access = lock_open_vault(state);
    // A refused access records no activity.
    if (access) record_activity(state);
    return access;
}

}  // namespace

OperationValue<VaultInfo> create_vault_task(const AppContext& app, const std::filesystem::path& path,
                                            std::string_view password, std::uint64_t size_mb, std::string_view name,
                                            std::uint64_t hidden_reserve_mb,
                                            const std::optional<KeyfileDigest>& keyfile_digest, const KdfParams& kdf) {
    CreateRequest request{.path = path,
                          .password = password,
                          .size_mb = size_mb,
                          .name = name,
                          .reserve_mb = hidden_reserve_mb,
                          .keyfile_digest = keyfile_digest,
                          .kdf = kdf};
    auto created = create_container(request);
    // The request's copy of the keyfile digest would outlive this call on the pool thread's stack.
    if (request.keyfile_digest) secure_wipe(request.keyfile_digest->data(), request.keyfile_digest->size());
    if (!created) return failure(created.error());
    // For size_mb 64 the audit detail reads as the name followed by "（64 MB）".
    return adopt_new_vault(app, path, std::move(*created), "create_vault",
                           "（" + std::to_string(size_mb) + " MB）");
}

OperationValue<VaultInfo> unlock_vault_task(const AppContext& app, const std::filesystem::path& path,
                                            std::string_view password,
                                            const std::optional<KeyfileDigest>& keyfile_digest) {
    auto unlocked = unlock_container(path, password, keyfile_digest);
    if (!unlocked) return failure(unlocked.error());
    return adopt_new_vault(app, path, std::move(*unlocked), "unlock", "");
}

OperationResult change_password_task(const AppContext& app, std::string_view old_password,
                                     std::string_view new_password,
                                     const std::optional<KeyfileDigest>& keyfile_digest, const KdfParams& new_kdf) {
    auto access = hold_open_vault_with_activity(app.state());
    if (!access) return std::unexpected(access.error());
    // Changes the password in place on the vault held under the access.
    auto changed = change_container_password(access->vault(), old_password, new_password, keyfile_digest, new_kdf);
    if (!changed) return failure(changed.error());
    append_audit(app, "change_password", "已更新口令");
    return {};
}

OperationValue<std::pair<std::uint64_t, std::uint64_t>> expand_vault_task(const AppContext& app,
                                                                          std::uint64_t extra_mb) {
    auto access = hold_open_vault_with_activity(app.state());
    if (!access) return std::unexpected(access.error());
    Vault& vault = access->vault();
    // Taken before expanding, because expand_container changes data_len; for example, 104857600
    // bytes prints as 100.
    const std::uint64_t before = vault.data_len;
    auto expanded = expand_container(vault, extra_mb);
    if (!expanded) return failure(expanded.error());
    append_audit(app, "expand", std::to_string(before / MIB) + " -> " + std::to_string(vault.data_len / MIB) + " MB");
    // First the free bytes, then the capacity in bytes, both read after the expansion.
    return std::pair{free_bytes(vault), vault.data_len};
}

OperationResult destroy_vault_task(const AppContext& /*app*/, const std::filesystem::path& path,
                                   std::string_view password, const std::optional<KeyfileDigest>& keyfile_digest) {
    // Works on the path alone: no open-vault access is taken, so an open vault on this file is the
    // caller's to close first.
    auto destroyed = destroy_container(path, password, keyfile_digest);
    if (!destroyed) return failure(destroyed.error());
    return {};
}

OperationValue<VerifyReport> verify_vault_task(const AppContext& app, bool full) {
    auto access = hold_open_vault_with_activity(app.state());
    if (!access) return std::unexpected(access.error());
    // This call has no failure path; bad entries come back inside the report and are counted in
    // the audit line.
    VerifyReport report = verify_container(access->vault(), full);
    append_audit(app, "verify", std::to_string(report.files) + " 文件，坏 " + std::to_string(report.bad.size()) + " 个");
    return report;
}

OperationValue<HiddenInfo> create_hidden_task(const AppContext& app, std::string_view password, std::uint64_t size_mb,
                                              std::string_view name, const KdfParams& kdf) {
    auto access = hold_open_vault_with_activity(app.state());
    if (!access) return std::unexpected(access.error());
    auto created = create_hidden_volume(access->vault(), password, size_mb, name, kdf);
    if (!created) return failure(created.error());
    append_audit(app, "create_hidden", std::to_string(size_mb) + " MB");
    // Read from the file again, so `exists` now reflects the hidden header just written.
    return reserve_hidden_info(access->vault());
}

OperationValue<PreviewResult> preview_entry_task(const AppContext& app, std::string_view path,
                                                 std::uint64_t max_bytes) {
    auto access = lock_open_vault(app.state());  // a preview is no activity
    if (!access) return std::unexpected(access.error());
    auto preview = read_preview(access->vault(), path, max_bytes);
    if (!preview) return failure(preview.error());
    return std::move(*preview);
}

OperationValue<std::uint32_t> export_entries_task(const AppContext& app, const std::vector<std::string>& entries,
                                                  std::string_view dest_dir) {
    auto access = hold_open_vault_with_activity(app.state());
    if (!access) return std::unexpected(access.error());
    // The data folder's own files are never an export's target, whatever the vault holds.
    const std::vector<KeptFile> kept = kept_data_files(data_dir(app), app.known_data_files.get());
    return export_selection(access->vault(), entries, dest_dir, nullptr, kept);
}

OperationValue<ImportResult> import_paths_task(const AppContext& app, const std::vector<std::string>& paths,
                                               std::string_view dest) {
    auto access = hold_open_vault_with_activity(app.state());
    if (!access) return std::unexpected(access.error());
    auto imported = import_sources(access->vault(), paths, dest);
    if (!imported) return failure(imported.error());
    // Emitted while the access is still held, and before the audit line.
    app.emit("vault-changed", nullptr);
    append_audit(app, "import",
                 std::to_string(imported->files) + " 个文件 · " + std::to_string(imported->bytes) + " 字节");
    return std::move(*imported);
}

OperationValue<std::string> create_folder_task(const AppContext& app, std::string_view dir, std::string_view name) {
    AppState& state = app.state();
    // Activity comes before the lock, so a refused access still counts as activity.
    record_activity(state);
    auto access = lock_open_vault(state);
    if (!access) return std::unexpected(access.error());
    auto created = create_folder_at(access->vault(), dir, name);
    if (!created) return failure(created.error());
    // For example, dir "a/b" and name "c" give "a/b/c"; an empty dir gives "c".
    return dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
}

OperationValue<std::string> rename_entry_task(const AppContext& app, std::string_view path,
                                              std::string_view new_name) {
    AppState& state = app.state();
    record_activity(state);
    auto access = lock_open_vault(state);
    if (!access) return std::unexpected(access.error());
    auto renamed = rename_entry_tree(access->vault(), path, new_name);
    if (!renamed) return failure(renamed.error());
    // For example, "docs/x.txt" renamed "y.txt" gives "docs/y.txt"; "x.txt" gives "y.txt"; "/x"
    // has an empty parent and gives "y".
    const std::size_t slash = path.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    return parent.empty() ? std::string(new_name) : std::string(parent) + "/" + std::string(new_name);
}

OperationValue<std::uint64_t> delete_entry_task(const AppContext& app, std::string_view path) {
    AppState& state = app.state();
    record_activity(state);
    auto access = lock_open_vault(state);
    if (!access) return std::unexpected(access.error());
    auto removed = delete_entry_tree(access->vault(), path);
    // Released before the result is checked, so both outcomes let go of the open vault and the
    // audit write runs without it.
    access->release();
    if (!removed) return failure(removed.error());
    // Written only when the delete succeeded, with the path exactly as received.
    append_audit(app, "delete", path);
    return *removed;
}

}  // namespace vyre
