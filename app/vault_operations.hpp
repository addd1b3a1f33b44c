// The vault operation bodies: one per command that does container work. Each joins the open-vault
// state to one library operation and adds the activity time, the audit record, the recent list and
// the event; it returns the command's result or the one error text the page shows.
// Thread-safety: callable from any thread; the bodies serialise through AppState's mutexes.
// "Inline" bodies (create_folder, rename_entry, delete_entry) are meant for the main thread, the
// others for the blocking pool; nothing enforces that.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/vault_info.hpp"
#include "core/key_schedule.hpp"
#include "core/preview.hpp"
#include "core/verify.hpp"

namespace vyre {

struct AppContext;
struct ImportResult;

using OperationResult = std::expected<void, std::string>;
template <class T>
using OperationValue = std::expected<T, std::string>;

// Creates the vault, remembers it, writes "create_vault" "{name}（{sizeMb} MB）", records activity,
// then installs it in place of the open one. `kdf` is for tests; the product keeps the default.
OperationValue<VaultInfo> create_vault_task(const AppContext& app, const std::filesystem::path& path,
                                            std::string_view password, std::uint64_t size_mb,
                                            std::string_view name, std::uint64_t hidden_reserve_mb,
                                            const std::optional<KeyfileDigest>& keyfile_digest,
                                            const KdfParams& kdf = DEFAULT_KDF_PARAMS);

// Unlocks the vault, remembers it, writes "unlock" "{name}", records activity, installs it. A
// hidden volume's recent row keeps the file's existing name (never the hidden one), and the audit
// record carries that same name. A failure leaves the open vault as it was.
OperationValue<VaultInfo> unlock_vault_task(const AppContext& app, const std::filesystem::path& path,
                                            std::string_view password,
                                            const std::optional<KeyfileDigest>& keyfile_digest);

// Audit "change_password" "已更新口令". `new_kdf` is for tests; the product keeps the default.
OperationResult change_password_task(const AppContext& app, std::string_view old_password,
                                     std::string_view new_password,
                                     const std::optional<KeyfileDigest>& keyfile_digest,
                                     const KdfParams& new_kdf = DEFAULT_KDF_PARAMS);

// Audit "expand" "{old} -> {new} MB"; answers (free bytes, capacity bytes).
OperationValue<std::pair<std::uint64_t, std::uint64_t>> expand_vault_task(const AppContext& app,
                                                                          std::uint64_t extra_mb);

// Works on the file alone: no activity, no audit, the recent row stays. The caller closes the
// open vault first when it is this file.
OperationResult destroy_vault_task(const AppContext& app, const std::filesystem::path& path,
                                   std::string_view password,
                                   const std::optional<KeyfileDigest>& keyfile_digest);

// Audit "verify" "{files} 文件，坏 {bad} 个".
OperationValue<VerifyReport> verify_vault_task(const AppContext& app, bool full);

// Audit "create_hidden" "{sizeMb} MB"; answers the reserve's HiddenInfo read again. `kdf` is for
// tests; the product keeps the default.
OperationValue<HiddenInfo> create_hidden_task(const AppContext& app, std::string_view password,
                                              std::uint64_t size_mb, std::string_view name,
                                              const KdfParams& kdf = DEFAULT_KDF_PARAMS);

// Records no activity.
OperationValue<PreviewResult> preview_entry_task(const AppContext& app, std::string_view path,
                                                 std::uint64_t max_bytes);

// Answers the number of host files written. `dest_dir` is the destination folder as the page
// names it (UTF-8); the export turns it into a host path.
OperationValue<std::uint32_t> export_entries_task(const AppContext& app,
                                                  const std::vector<std::string>& entries,
                                                  std::string_view dest_dir);

// After a result: "vault-changed" (null), then audit "import" "{files} 个文件 · {bytes} 字节".
OperationValue<ImportResult> import_paths_task(const AppContext& app,
                                               const std::vector<std::string>& paths,
                                               std::string_view dest);

// Inline: activity first. Answers `name`, or `dir` + "/" + `name`.
OperationValue<std::string> create_folder_task(const AppContext& app, std::string_view dir,
                                               std::string_view name);

// Inline: activity first. Answers the text of `path` before its last '/', a '/' when that is not
// empty, then `new_name`.
OperationValue<std::string> rename_entry_task(const AppContext& app, std::string_view path,
                                              std::string_view new_name);

// Inline: activity first. Answers the number of entries removed; after releasing the open vault,
// audit "delete" with `path` exactly as received.
OperationValue<std::uint64_t> delete_entry_task(const AppContext& app, std::string_view path);

}  // namespace vyre
