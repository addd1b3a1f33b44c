/*
 * Tests the vault operation tasks that run against an AppContext. These cover unlock, create,
 * destroy, import, export, preview, entry edits, maintenance and hidden volumes. The Ops fixture
 * builds a test app with a fresh AppState, then reads back what each task leaves: the open-vault
 * slot, the last-activity instant, the audit log, the recent list in the settings file and the
 * events sent to the sink. The tests pin which tasks record activity or audit entries, and the
 * access rule checked before any work. They also show that, once a holder of the open-vault lock
 * throws, every body returns the broken-lock text.
 */
#include "app/vault_operations.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/app_state.hpp"
#include "app/audit_log.hpp"
#include "app/settings.hpp"
#include "app_test_support.hpp"
#include "core/chunk_store.hpp"
#include "core/header.hpp"
#include "core/import.hpp"
#include "core/platform/host_text.hpp"

namespace vyre {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TEST_KDF;
using test::TEST_PASSWORD;

// The text every wrong-password failure returns, whether from unlock, change_password or destroy.
constexpr std::string_view WRONG_PASSWORD_TEXT = "口令错误或容器不是该口令创建";

// A set-up application over a temporary folder, with helpers to look at what the bodies leave.
struct Ops {
    Ops() : app(dir.path()) {
        app.context.audit_uploader = nullptr;
        // Registers a fresh AppState built from default settings and the test clock's time, so
        // state() has one to return and no vault starts open.
        app.context.registry->register_state(
            std::make_shared<AppState>(Settings{}, app.clock->now(), app.context.clock.monotonic_now));
    }
    AppState& state() { return app.context.state(); }
    // Creates a closed vault file.
    std::filesystem::path vault_file(std::string_view name, test::TestVaultOptions options = {}) {
        const auto path = dir.path() / name;
        // Naming the vault after its file makes the stored name "a.vyre" for "a.vyre";
        // make_test_vault's result is not needed.
        options.name = name;
        (void)test::make_test_vault(path, options);
        return path;
    }
    std::optional<std::string> open_path() {
        auto held = state().open_vault.lock();
        // An empty slot means no vault is open.
        if (!held->has_value()) return std::nullopt;
        return (*held)->path.string();
    }
    // Copies the last-activity instant under its lock.
    MonotonicInstant activity() { return *state().last_activity.lock(); }
    // Moves the clock on, so that a body that records activity is seen doing so.
    MonotonicInstant tick() {
        // A one-second step, so an activity record made after it differs from any made before.
        app.clock->advance(1s);
        return app.clock->now();
    }
    // Entries come newest first, so index 0 is the latest action.
    std::vector<AuditEntry> audit() { return read_audit(app.context, 1000); }
    std::filesystem::path host_file(std::string_view name, std::string_view content) {
        // Host files live under "host", apart from the vault files and the data folder.
        const auto path = dir.path() / "host" / name;
        test::write_text(path, content);
        return path;
    }

    // Declared before app, so dir is built first and app's constructor can use its path; app is
    // also destroyed first.
    TempDir dir;
    test::TestApp app;
};

// An audit entry stamped with the test's fixed wall time.
AuditEntry record(std::string action, std::string detail) {
    return {test::TEST_WALL_SECONDS, std::move(action), std::move(detail)};
}

TEST(VaultOperations, UnlockInstallsRemembersAndAudits) {
    Ops ops;
    const auto a = ops.vault_file("a.vyre");
    const auto b = ops.vault_file("b.vyre");
    const auto now = ops.tick();

    const auto info = unlock_vault_task(ops.app.context, a, TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->path, a.string());
    EXPECT_EQ(info->info.name, "a.vyre");
    EXPECT_FALSE(info->locked);
    EXPECT_FALSE(info->hidden.reserved);
    EXPECT_EQ(ops.open_path(), a.string());
    // A successful unlock records activity at the current test time.
    EXPECT_EQ(ops.activity(), now);
    EXPECT_EQ(ops.audit(), std::vector{record("unlock", "a.vyre")});
    // The unlock also writes a row to the settings file: path, vault name, wall time and the
    // file's size in bytes.
    const auto recent = load_settings(ops.app.context).recent;
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0], (RecentVault{a.string(), "a.vyre", test::TEST_WALL_SECONDS, std::filesystem::file_size(a)}));
    // The in-memory settings do not learn of the new row.
    EXPECT_TRUE(ops.state().current_settings.lock()->recent.empty());

    // A failed unlock, also of the file already open, leaves the open vault alone and writes nothing.
    const auto wrong = unlock_vault_task(ops.app.context, b, "wrong password", std::nullopt);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), WRONG_PASSWORD_TEXT);
    const auto again = unlock_vault_task(ops.app.context, a, TEST_PASSWORD, std::nullopt);
    ASSERT_FALSE(again.has_value());
    // Reopening the file that is already open fails with the file-in-use text, because the open
    // vault still holds it.
    EXPECT_TRUE(again.error().starts_with("操作不被支持：容器正被其它程序占用，请先关闭（")) << again.error();
    EXPECT_EQ(ops.open_path(), a.string());
    // Failed unlocks add no audit entry; only the first unlock is there.
    EXPECT_EQ(ops.audit().size(), 1u);

    // A second vault replaces the first, whose file is released.
    ASSERT_TRUE(unlock_vault_task(ops.app.context, b, TEST_PASSWORD, std::nullopt).has_value());
    EXPECT_EQ(ops.open_path(), b.string());
    // After b replaces a, a unlocks directly again, so its file was released.
    EXPECT_TRUE(unlock_container(a, TEST_PASSWORD, std::nullopt).has_value());
    // The newest unlock's row goes first in the list.
    EXPECT_EQ(load_settings(ops.app.context).recent.front().path, b.string());
}

TEST(VaultOperations, CreateInstallsAndAuditsTheSizeAsReceived) {
    Ops ops;
    const auto path = ops.dir.path() / "new.vyre";
    // The name " 账本 " is trimmed to "账本". The size 13 is audited as "13 MB" exactly as passed.
    const auto created = create_vault_task(ops.app.context, path, TEST_PASSWORD, 13, " 账本 ", 0, std::nullopt, TEST_KDF);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->info.name, "账本");
    // A new vault has no entries, so all its capacity is free.
    EXPECT_EQ(created->free_bytes, created->info.capacity_bytes);
    EXPECT_EQ(ops.open_path(), path.string());
    EXPECT_EQ(ops.audit(), std::vector{record("create_vault", "账本（13 MB）")});
    EXPECT_EQ(load_settings(ops.app.context).recent.at(0).size, std::filesystem::file_size(path));

    // Creating over an existing path fails with the path-exists text, leaves the open vault alone
    // and adds no audit entry.
    const auto exists = create_vault_task(ops.app.context, path, TEST_PASSWORD, 13, "", 0, std::nullopt, TEST_KDF);
    ASSERT_FALSE(exists.has_value());
    EXPECT_EQ(exists.error(), "路径已存在：" + path.string());
    EXPECT_EQ(ops.open_path(), path.string());
    EXPECT_EQ(ops.audit().size(), 1u);
}

// Every body that needs the open vault, with arguments that would do no harm.
struct BodyCase {
    std::string_view name;
    // These bodies record activity even when the access rule then refuses them.
    bool inline_body;  // refreshes activity before the access rule
    std::function<std::optional<std::string>(const AppContext&)> run;  // the error text, if any
};

template <class R>
std::optional<std::string> error_of(const R& result) {
    // Keeps only the error text, so bodies with different result types fit one table.
    return result.has_value() ? std::nullopt : std::optional(result.error());
}

// `scratch` is a folder of the test's own: were the access rule to let a body through, the
// export would land there and nowhere else.
std::vector<BodyCase> open_vault_bodies(const std::filesystem::path& scratch) {
    return {
        {"change_password", false, [](const AppContext& a) { return error_of(change_password_task(a, "x", "y", std::nullopt, TEST_KDF)); }},
        {"expand", false, [](const AppContext& a) { return error_of(expand_vault_task(a, 1)); }},
        {"verify", false, [](const AppContext& a) { return error_of(verify_vault_task(a, true)); }},
        {"create_hidden", false, [](const AppContext& a) { return error_of(create_hidden_task(a, "p", 0, "", TEST_KDF)); }},
        {"export", false, [scratch](const AppContext& a) { return error_of(export_entries_task(a, {}, host_text(scratch / "export-dest"))); }},
        {"import", false, [](const AppContext& a) { return error_of(import_paths_task(a, {}, "")); }},
        {"preview", false, [](const AppContext& a) { return error_of(preview_entry_task(a, "x", 1024)); }},
        {"create_folder", true, [](const AppContext& a) { return error_of(create_folder_task(a, "", "f")); }},
        {"rename", true, [](const AppContext& a) { return error_of(rename_entry_task(a, "f", "g")); }},
        {"delete", true, [](const AppContext& a) { return error_of(delete_entry_task(a, "f")); }},
    };
}

// With no vault open, every body returns the not-unlocked text. Only inline bodies move activity
// to the current tick; the others leave it at the earlier value.
TEST(VaultOperations, AccessRuleBeforeAnyWork) {
    Ops ops;
    for (const auto& body : open_vault_bodies(ops.dir.path())) {
        SCOPED_TRACE(std::string(body.name));
        const auto before = ops.activity();
        const auto now = ops.tick();
        EXPECT_EQ(body.run(ops.app.context), "保险库未解锁");
        EXPECT_EQ(ops.activity(), body.inline_body ? now : before);
    }
    EXPECT_FALSE(ops.open_path().has_value());
    EXPECT_TRUE(ops.audit().empty());
    // The refused bodies send no events.
    EXPECT_TRUE(ops.app.sink->events().empty());

    // Once a holder failed abnormally, every body answers the broken-lock text, vault open or not.
    ASSERT_TRUE(unlock_vault_task(ops.app.context, ops.vault_file("v.vyre"), TEST_PASSWORD, std::nullopt).has_value());
    // Throwing while the open-vault lock is held leaves the lock marked broken. From then on,
    // every body returns the broken-lock text instead of working on the vault.
    try {
        auto held = ops.state().open_vault.lock();
        throw std::runtime_error("body failed");
    } catch (const std::runtime_error&) {
    }
    for (const auto& body : open_vault_bodies(ops.dir.path())) {
        SCOPED_TRACE(std::string(body.name));
        EXPECT_EQ(body.run(ops.app.context), "状态锁异常");
    }
    EXPECT_EQ(ops.audit().size(), 1u);  // the unlock only
    // Export never reached its destination, so nothing was created there.
    EXPECT_FALSE(std::filesystem::exists(ops.dir.path() / "export-dest"));
}

TEST(VaultOperations, ImportSendsTheEventAndAuditsOnlyOnResult) {
    Ops ops;
    ASSERT_TRUE(unlock_vault_task(ops.app.context, ops.vault_file("v.vyre"), TEST_PASSWORD, std::nullopt).has_value());
    const auto one = ops.host_file("one.txt", "hello");
    const auto two = ops.host_file("two.bin", std::string(200000, 'x'));
    const auto now = ops.tick();

    // Entries are added under the host files' own names.
    const auto imported = import_paths_task(ops.app.context, {one.string(), two.string()}, "");
    ASSERT_TRUE(imported.has_value()) << imported.error();
    EXPECT_EQ(imported->added, (std::vector<std::string>{"one.txt", "two.bin"}));
    EXPECT_EQ(ops.activity(), now);
    // An empty import still succeeds, sends an event and audits zero files and zero bytes.
    const auto empty = import_paths_task(ops.app.context, {}, "");
    ASSERT_TRUE(empty.has_value());

    // A missing target folder fails with the path-not-found text; no event is sent and no audit
    // entry is written for it.
    const auto failed = import_paths_task(ops.app.context, {one.string()}, "no/such/folder");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "路径不存在：no/such/folder");

    // Exactly one event per successful import, each with a null payload.
    EXPECT_EQ(ops.app.sink->events(),
              (std::vector<std::pair<std::string, nlohmann::json>>{{"vault-changed", nullptr}, {"vault-changed", nullptr}}));
    const auto audit = ops.audit();
    // Newest first: the empty import, then the two-file import, then the unlock. 200005 is 5 bytes
    // of "hello" plus 200000 bytes of 'x'.
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[0], record("import", "0 个文件 · 0 字节"));
    EXPECT_EQ(audit[1], record("import", "2 个文件 · 200005 字节"));
}

TEST(VaultOperations, InlineBodiesAnswerFromTheirArguments) {
    Ops ops;
    ASSERT_TRUE(unlock_vault_task(ops.app.context, ops.vault_file("v.vyre"), TEST_PASSWORD, std::nullopt).has_value());
    // An empty parent gives the bare name, and a name with a slash makes a nested path. Renaming
    // keeps an entry's parent and swaps only its last part.
    EXPECT_EQ(create_folder_task(ops.app.context, "", "docs"), "docs");
    EXPECT_EQ(create_folder_task(ops.app.context, "docs", "new"), "docs/new");
    EXPECT_EQ(create_folder_task(ops.app.context, "", "a/b"), "a/b");
    EXPECT_EQ(rename_entry_task(ops.app.context, "docs/new", "renamed"), "docs/renamed");
    EXPECT_EQ(rename_entry_task(ops.app.context, "docs", "papers"), "papers");

    const auto now = ops.tick();
    // A backslash path is accepted. The result counts removed entries: here the folder "a/b"
    // alone.
    EXPECT_EQ(delete_entry_task(ops.app.context, "a\\b"), 1u);
    EXPECT_EQ(ops.activity(), now);
    // Deleting a missing entry fails and adds no audit entry.
    const auto missing = delete_entry_task(ops.app.context, "nothing");
    ASSERT_FALSE(missing.has_value());
    // "papers" holds "papers/renamed", so deleting it removes two entries.
    EXPECT_EQ(delete_entry_task(ops.app.context, "papers"), 2u);
    const auto audit = ops.audit();
    // Newest first: the two deletes and the unlock. Folder creation, rename and the failed delete
    // are not audited.
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[0], record("delete", "papers"));
    EXPECT_EQ(audit[1], record("delete", "a\\b"));  // as received, not normalised
}

TEST(VaultOperations, MaintenanceBodiesAuditTheirDetails) {
    Ops ops;
    ASSERT_TRUE(unlock_vault_task(ops.app.context, ops.vault_file("v.vyre"), TEST_PASSWORD, std::nullopt).has_value());
    const auto file = ops.host_file("f.txt", "data");
    ASSERT_TRUE(import_paths_task(ops.app.context, {file.string()}, "").has_value());

    // The data length before growing, read under the open-vault lock.
    const std::uint64_t before = [&] { return ops.state().open_vault.lock()->value().data_len; }();
    const auto grown = expand_vault_task(ops.app.context, 1);
    ASSERT_TRUE(grown.has_value()) << grown.error();
    const std::uint64_t after = before + 8 * SLOT_SIZE;  // 1 MiB rounds up to 8 slots
    // The returned pair ends at the new data length and starts one slot before it.
    EXPECT_EQ(*grown, std::pair(after - SLOT_SIZE, after));

    const auto report = verify_vault_task(ops.app.context, true);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->ok);

    // A wrong current password fails with the same text as a wrong unlock password and writes no
    // audit entry.
    const auto wrong = change_password_task(ops.app.context, "not it", "new password", std::nullopt, TEST_KDF);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), WRONG_PASSWORD_TEXT);
    ASSERT_TRUE(change_password_task(ops.app.context, TEST_PASSWORD, "new password", std::nullopt, TEST_KDF).has_value());

    const auto exported = export_entries_task(ops.app.context, {"f.txt"}, host_text(ops.dir.path() / "out"));
    EXPECT_EQ(exported, 1u);
    // The exported file holds the bytes imported earlier.
    EXPECT_EQ(test::read_text(ops.dir.path() / "out" / "f.txt"), "data");

    const auto audit = ops.audit();
    // Newest first: change_password, verify, expand, import and unlock. Neither the export nor the
    // failed password change adds an entry.
    ASSERT_EQ(audit.size(), 5u);
    EXPECT_EQ(audit[0], record("change_password", "已更新口令"));
    EXPECT_EQ(audit[1], record("verify", "1 文件，坏 0 个"));
    // The expand detail gives both lengths in whole MiB, shifted right by 20 bits.
    EXPECT_EQ(audit[2], record("expand", std::to_string(before >> 20) + " -> " + std::to_string(after >> 20) + " MB"));
}

// A vault folder named like the data folder, exported into its parent, neither replaces the data
// folder's own files nor makes one that is not there yet: the entry fails with its text.
TEST(VaultOperations, ExportNeverTakesTheDataFolderFiles) {
    Ops ops;
    ASSERT_TRUE(unlock_vault_task(ops.app.context, ops.vault_file("v.vyre"), TEST_PASSWORD, std::nullopt).has_value());
    const auto data = ops.app.data;
    ASSERT_TRUE(std::filesystem::exists(data / "audit.jsonl"));
    ASSERT_TRUE(std::filesystem::exists(data / "settings.json"));
    // Settings text that would point audit reports elsewhere if it ever replaced the app's own
    // file.
    const std::string planted = R"({"auditReportUrl":"http://127.0.0.1:9/"})";
    ops.host_file("both/data/settings.json", planted);
    ops.host_file("both/data/audit.jsonl", "");
    ops.host_file("settings_only/data/settings.json", planted);
    // Each host folder is imported into "<folder>/data" in the vault.
    for (const char* folder : {"both", "settings_only"}) {
        ASSERT_TRUE(create_folder_task(ops.app.context, "", folder).has_value());
        ASSERT_TRUE(create_folder_task(ops.app.context, folder, "data").has_value());
        const auto source = ops.dir.path() / "host" / folder / "data";
        ASSERT_TRUE(import_paths_task(ops.app.context, {source.string()}, std::string(folder) + "/data"));
    }

    struct Case {
        const char* entry;
        bool settings_made_yet;
        const char* error;
    };
    // Exporting into the test folder, whose "data" is the app's data folder, would land each
    // entry's files there. "both/data" is stopped at the audit log first. "settings_only/data" is
    // stopped at settings.json, even when that file does not exist yet.
    const Case cases[] = {
        {"both/data", true, "导出目标是应用自身的审计日志：both/data/audit.jsonl"},
        {"settings_only/data", true, "导出目标是应用自身的设置文件：settings_only/data/settings.json"},
        {"settings_only/data", false, "导出目标是应用自身的设置文件：settings_only/data/settings.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.settings_made_yet ? "" : ", no settings yet"));
        // Removed so the last case checks that export does not create a settings file the app has
        // not made.
        if (!c.settings_made_yet) std::filesystem::remove(data / "settings.json");
        const auto settings = c.settings_made_yet ? test::text_of(data / "settings.json") : "";
        const auto log = test::text_of(data / "audit.jsonl");
        const auto exported = export_entries_task(ops.app.context, {c.entry}, host_text(ops.dir.path()));
        ASSERT_FALSE(exported.has_value());
        EXPECT_EQ(exported.error(), c.error);
        EXPECT_EQ(test::text_of(data / "audit.jsonl"), log);
        EXPECT_EQ(std::filesystem::exists(data / "settings.json"), c.settings_made_yet);
        if (c.settings_made_yet) {
            EXPECT_EQ(test::text_of(data / "settings.json"), settings);
        }
    }
    // The planted URL never reached the data folder.
    EXPECT_EQ(load_settings(ops.app.context).audit_report_url, "");
}

TEST(VaultOperations, HiddenVolumeStatus) {
    Ops ops;
    // A 26 MB vault with 13 MB reserved for a hidden volume.
    const auto path = ops.vault_file("r.vyre", {.size_mb = 26, .reserve_mb = 13});
    const auto outer = unlock_vault_task(ops.app.context, path, TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(outer.has_value()) << outer.error();
    const std::uint64_t capacity = outer->hidden.capacity_bytes;
    EXPECT_TRUE(outer->hidden.reserved);
    EXPECT_FALSE(outer->hidden.exists);
    EXPECT_EQ(outer->hidden.free_bytes, capacity);
    // The hidden capacity is the reserved 13 MiB less its metadata.
    EXPECT_EQ(capacity, (13u << 20) - METADATA_SIZE);

    const auto now = ops.tick();
    // The size argument 0 is audited as "0 MB". Seen from the outer volume, the new hidden volume
    // then reports its full capacity and no free bytes.
    const auto hidden = create_hidden_task(ops.app.context, "hidden password", 0, "秘密", TEST_KDF);
    ASSERT_TRUE(hidden.has_value()) << hidden.error();
    EXPECT_EQ(ops.activity(), now);
    EXPECT_TRUE(hidden->reserved);
    EXPECT_TRUE(hidden->exists);
    EXPECT_EQ(hidden->capacity_bytes, capacity);
    EXPECT_EQ(hidden->free_bytes, 0u);
    EXPECT_EQ(ops.audit().front(), record("create_hidden", "0 MB"));

    // Closes the outer volume so the next unlock can open the hidden one.
    ops.state().open_vault.lock()->reset();
    const auto opened = unlock_vault_task(ops.app.context, path, "hidden password", std::nullopt);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(opened->info.hidden);
    EXPECT_FALSE(opened->hidden.reserved);
    EXPECT_TRUE(opened->hidden.exists);
    // Opened itself, the hidden volume reports its own free bytes and capacity in its hidden
    // status.
    EXPECT_EQ(opened->hidden.free_bytes, opened->free_bytes);
    EXPECT_EQ(opened->hidden.capacity_bytes, opened->info.capacity_bytes);

    // Copy A of the hidden header torn (a power cut while its password changed): the hidden
    // volume still opens from copy B, so the outer volume still shows it and refuses a second.
    const std::uint64_t reserve = ops.state().open_vault.lock()->value().header_base;
    ops.state().open_vault.lock()->reset();
    test::flip_bit(path, reserve + 100);
    const auto damaged = unlock_vault_task(ops.app.context, path, TEST_PASSWORD, std::nullopt);
    ASSERT_TRUE(damaged.has_value()) << damaged.error();
    EXPECT_TRUE(damaged->hidden.exists);
    EXPECT_EQ(damaged->hidden.free_bytes, 0u);
    const auto again = create_hidden_task(ops.app.context, "another password", 0, "", TEST_KDF);
    ASSERT_FALSE(again.has_value());
    // The outer volume still sees the hidden volume, so a second one is refused with the
    // path-exists text.
    EXPECT_EQ(again.error(), "路径已存在：该容器已存在隐藏卷");
    ops.state().open_vault.lock()->reset();
    const auto still = unlock_vault_task(ops.app.context, path, "hidden password", std::nullopt);
    ASSERT_TRUE(still.has_value()) << still.error();
    EXPECT_TRUE(still->info.hidden);
}

TEST(VaultOperations, HiddenUnlockNeverNamesTheHiddenVolumeInTheRecentListOrAudit) {
    Ops ops;
    const auto path = ops.vault_file("r.vyre", {.size_mb = 26, .reserve_mb = 13});
    ASSERT_TRUE(unlock_vault_task(ops.app.context, path, TEST_PASSWORD, std::nullopt).has_value());
    ASSERT_TRUE(create_hidden_task(ops.app.context, "hidden password", 0, "秘密", TEST_KDF).has_value());
    // The data folder is "data" under the test folder; these read the raw files to search for the
    // hidden name.
    const auto settings_text = [&] { return test::read_text(ops.dir.path() / "data" / "settings.json"); };
    const auto audit_text = [&] { return test::read_text(ops.dir.path() / "data" / "audit.jsonl"); };

    // Listed: the row keeps the outer volume's name and moves up as any unlock does.
    ops.state().open_vault.lock()->reset();
    // The file is already listed, second, under its outer name.
    ASSERT_TRUE(store_settings(ops.app.context, Settings{.recent = {{"other.vyre", "别的", 1, 1},
                                                                    {path.string(), "r.vyre", 2, 2}}}));
    ASSERT_TRUE(unlock_vault_task(ops.app.context, path, "hidden password", std::nullopt).has_value());
    auto recent = load_settings(ops.app.context).recent;
    ASSERT_EQ(recent.size(), 2u);
    // A hidden unlock moves the row to the front and updates its time and size, but keeps the
    // outer name.
    EXPECT_EQ(recent[0], (RecentVault{path.string(), "r.vyre", test::TEST_WALL_SECONDS, std::filesystem::file_size(path)}));
    EXPECT_EQ(settings_text().find("秘密"), std::string::npos);
    EXPECT_EQ(ops.audit().front(), record("unlock", "r.vyre"));

    // Not listed: the file's own name without its extension.
    ops.state().open_vault.lock()->reset();
    ASSERT_TRUE(store_settings(ops.app.context, Settings{}));
    ASSERT_TRUE(unlock_vault_task(ops.app.context, path, "hidden password", std::nullopt).has_value());
    recent = load_settings(ops.app.context).recent;
    ASSERT_EQ(recent.size(), 1u);
    // With no existing row, the name is the file's stem, "r", never the hidden volume's own name.
    EXPECT_EQ(recent[0].name, "r");
    EXPECT_EQ(settings_text().find("秘密"), std::string::npos);

    // The audit log (and so every upload of it) names the volume as the list does; every
    // record is kept.
    EXPECT_EQ(ops.audit().front(), record("unlock", "r"));
    EXPECT_EQ(ops.audit().size(), 4u);  // unlock, create_hidden, unlock, unlock
    EXPECT_EQ(audit_text().find("秘密"), std::string::npos);
}

TEST(VaultOperations, PreviewAndDestroyRecordNoActivity) {
    Ops ops;
    const auto path = ops.vault_file("v.vyre");
    ASSERT_TRUE(unlock_vault_task(ops.app.context, path, TEST_PASSWORD, std::nullopt).has_value());
    ASSERT_TRUE(import_paths_task(ops.app.context, {ops.host_file("n.txt", "note").string()}, "").has_value());
    const auto before = ops.activity();
    ops.tick();
    // A preview with limit 0 still returns the text entry's content.
    const auto preview = preview_entry_task(ops.app.context, "n.txt", 0);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    EXPECT_EQ(preview->kind, "text");
    EXPECT_EQ(preview->text, "note");
    // Previewing records no activity.
    EXPECT_EQ(ops.activity(), before);

    ops.state().open_vault.lock()->reset();
    const auto audit_before = ops.audit().size();
    // A wrong password fails with the shared text and leaves the file in place.
    EXPECT_EQ(destroy_vault_task(ops.app.context, path, "wrong", std::nullopt).error(), WRONG_PASSWORD_TEXT);
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(destroy_vault_task(ops.app.context, path, TEST_PASSWORD, std::nullopt).has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    // Destroying records no activity and writes no audit entry.
    EXPECT_EQ(ops.activity(), before);
    EXPECT_EQ(ops.audit().size(), audit_before);
    EXPECT_EQ(load_settings(ops.app.context).recent.at(0).path, path.string());  // the row stays
}

}  // namespace
}  // namespace vyre
