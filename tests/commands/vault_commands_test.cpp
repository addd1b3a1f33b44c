// The vault commands end to end through the dispatcher, on real vault files with real crypto:
// records byte for byte, the open-vault lock, activity, audit records and events.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "app/audit_log.hpp"
#include "app/commands/host_path.hpp"
#include "core/platform/host_text.hpp"
#include "command_harness.hpp"
#include "core/create_container.hpp"
#include "core/platform/file.hpp"

namespace vyre::test {
namespace {

using nlohmann::json;

// Collects up to 100 audit records as "action:detail" strings, in the order the command returns
// them. That order is newest first, so tests can compare whole sequences or index the latest
// records from 0.
std::vector<std::string> audit_lines(CommandHarness& h) {
  std::vector<std::string> out;
  for (const auto& record : h.ok("audit_logs", R"({"limit":100})"))
    out.push_back(record["action"].get<std::string>() + ":" + record["detail"].get<std::string>());
  return out;  // newest first
}

TEST(VaultRecords, CreatedVaultWithReserveByteForByte) {
  CommandHarness h;
  const auto path = h.dir() / "big.vyre";
  // The name "  工作 " comes back trimmed as "工作". Asking for a 256 MB hidden reserve shows up as
  // has_hidden true, while the hidden volume itself does not exist yet.
  const json req = {{"path", path.string()}, {"password", "password1"}, {"sizeMb", 1024},
                    {"name", "  工作 "},       {"hiddenReserveMb", 256}};
  auto answer = h.invoke("create_vault", json{{"req", req}}.dump());
  ASSERT_TRUE(answer) << answer.error();
  // created_at depends on the clock, so it is read back from the answer. Everything else is
  // compared as exact text, so field order and spacing matter too.
  const auto created_at = json::parse(*answer)["info"]["created_at"].get<std::int64_t>();
  const std::string p = json(path.string()).dump();
  EXPECT_EQ(*answer,
            "{\"info\":{\"path\":" + p + ",\"name\":\"工作\",\"hidden\":false,\"has_hidden\":true,"
            "\"total_bytes\":801078768,\"used_bytes\":0,\"capacity_bytes\":801078768,\"entries\":0,"
            "\"created_at\":" + std::to_string(created_at) + ",\"m_cost\":256,\"t_cost\":1,\"p_cost\":1},"
            "\"freeBytes\":801078768,\"hidden\":{\"reserved\":true,\"exists\":false,"
            "\"capacity_bytes\":264232960,\"free_bytes\":264232960},\"path\":" + p + ",\"locked\":false}");
  // current_vault must repeat the create answer exactly. Both sides are parsed and re-dumped so
  // they share one formatting.
  EXPECT_EQ(h.ok("current_vault").dump(), json::parse(*answer).dump());

  const auto recent = h.ok("recent_vaults");
  ASSERT_EQ(recent.size(), 1u);
  // The recent row's size is its own figure, not the capacity in info: 1073716720 here against
  // total_bytes of 801078768.
  EXPECT_EQ(recent[0]["size"], 1073716720u);
  EXPECT_EQ(recent[0]["exists"], true);
  // The audit detail carries the trimmed name and the requested size in MB, not the usable
  // capacity.
  EXPECT_EQ(audit_lines(h), std::vector<std::string>{"create_vault:工作（1024 MB）"});
  // A vault with a reserve cannot grow in place; activity is still recorded, no audit.
  EXPECT_EQ(h.error("expand_vault", R"({"extraMb":1})"), "操作不被支持：容器已预留隐藏卷空间，无法在线扩容");
  EXPECT_EQ(audit_lines(h).size(), 1u);
}

// Each refusal below must leave no vault file and no recent row, so every check has to run before
// anything is written.
TEST(VaultRecords, CreateChecksComeBeforeAnyWork) {
  CommandHarness h;
  // Builds a create request with a default size of 16 MB; only path, password and size vary
  // between cases.
  auto req = [&](const std::string& path, const std::string& password, std::uint64_t size = 16) {
    return json{{"req", {{"path", path}, {"password", password}, {"sizeMb", size}, {"name", "n"}}}}.dump();
  };
  const std::string missing_dir = (h.dir() / "no" / "such").string();
  const std::string short_text = "口令至少 8 位，建议混合大小写字母、数字与符号";
  // Seven ASCII characters are one short of the minimum.
  EXPECT_EQ(h.error("create_vault", req((h.dir() / "a.vyre").string(), "1234567")), short_text);
  // Five Chinese characters are 15 bytes, yet they are refused, so the minimum is not counted in
  // bytes.
  EXPECT_EQ(h.error("create_vault", req((h.dir() / "a.vyre").string(), "保险库口令")), short_text);
  // Eight Chinese characters (24 bytes) pass the length check and reach the folder check.
  EXPECT_EQ(h.error("create_vault", req(missing_dir + "/a.vyre", "保险库口令保险库口")),
            "所在目录不存在：" + missing_dir);
  // A bare relative file name has an empty parent folder, and the message then names no folder.
  EXPECT_EQ(h.error("create_vault", req("a.vyre", "password1")), "所在目录不存在：");
  // A size of 1<<44 MB is refused as out of range.
  EXPECT_EQ(h.error("create_vault", req((h.dir() / "a.vyre").string(), "password1", 1ull << 44)),
            "容器大小超出范围");
  // A keyfile that exists but holds no bytes gets a refusal of its own.
  write_file(h.dir() / "empty.key", "");
  json with_keyfile = json::parse(req((h.dir() / "a.vyre").string(), "password1"));
  with_keyfile["req"]["keyfilePath"] = (h.dir() / "empty.key").string();
  EXPECT_EQ(h.error("create_vault", with_keyfile.dump()), "钥匙文件为空");
  // None of the refused requests left a vault file or a recent row behind.
  EXPECT_FALSE(std::filesystem::exists(h.dir() / "a.vyre"));
  EXPECT_TRUE(h.ok("recent_vaults").empty());
}

// A name is bounded when a vault or hidden volume is made, in bytes; a vault made before the
// bound, with a far longer name, still opens and is listed by it.
TEST(VaultRecords, LongNamesAreRefusedAtCreationYetOlderVaultsOpen) {
  CommandHarness h;
  const auto req = [&](const std::string& file, const std::string& name) {
    return json{{"req", {{"path", (h.dir() / file).string()}, {"password", "password1"}, {"sizeMb", 32},
                         {"name", name}, {"hiddenReserveMb", 8}}}}.dump();
  };
  // 257 ASCII bytes is one past the 256-byte bound.
  const std::string too_long(257, 'n');
  EXPECT_EQ(h.error("create_vault", req("a.vyre", too_long)), "保险库名称过长：最多 256 字节");
  EXPECT_FALSE(std::filesystem::exists(h.dir() / "a.vyre"));
  std::string longest;  // 85 Chinese characters: 255 bytes
  for (int i = 0; i < 85; ++i) longest += "库";
  // 255 bytes is under the bound, and the name is kept whole rather than cut.
  const auto made = h.invoke("create_vault", req("b.vyre", longest));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(json::parse(*made)["info"]["name"], longest);
  // create_hidden applies the same bound on the open vault, and the refusal leaves no hidden
  // volume behind.
  EXPECT_EQ(h.error("create_hidden", json{{"password", "hidden-pass"}, {"sizeMb", 0}, {"name", too_long}}.dump()),
            "保险库名称过长：最多 256 字节");
  EXPECT_EQ(h.ok("current_vault")["hidden"]["exists"], false);
  // Closes this vault so that the older vault made below can become the open one.
  h.ok("lock_vault");

  const auto old = h.dir() / "old.vyre";
  const std::string old_name(100'000, 'o');
  // create_container is called directly, bypassing the command's name check, to make a vault with
  // a 100000-byte name.
  ASSERT_TRUE(create_container({.path = old, .password = "password1", .size_mb = 16, .name = old_name,
                                .kdf = TEST_KDF}).has_value());
  // Opening and listing apply no name bound, so the full name survives in both the info and the
  // recent row.
  const auto opened = h.ok("unlock_vault", json{{"path", old.string()}, {"password", "password1"}}.dump());
  EXPECT_EQ(opened["info"]["name"], old_name);
  EXPECT_EQ(h.ok("recent_vaults")[0]["name"], old_name);
}

TEST(VaultCommands, BrowsingAndEditingTheOpenVault) {
  CommandHarness h;
  // With no vault open, commands that need one fail with the not-unlocked message, while
  // current_vault answers null.
  EXPECT_EQ(h.error("list_dir", R"({"dir":""})"), "保险库未解锁");
  EXPECT_EQ(h.ok("current_vault"), nullptr);
  h.create_vault();
  write_file(h.dir() / "in" / "docs" / "a.txt", "hello");
  write_file(h.dir() / "in" / "docs" / "sub" / "b.txt", "12345678");
  write_file(h.dir() / "in" / "top.bin", "x");

  // vault_free_info is a pair [free, total], and in an empty vault the two are equal.
  const auto empty_free = h.ok("vault_free_info");
  EXPECT_EQ(empty_free[0], empty_free[1]);
  // docs is made first so that the import with dest "docs" lands in an existing folder.
  h.ok("create_folder", R"({"dir":"","name":"docs"})");
  const auto imported = h.ok("import_paths", json{{"paths", {(h.dir() / "in" / "docs").string()}},
                                                  {"dest", "docs"}}.dump());
  // Importing the folder docs brings in a.txt (5 bytes) and sub/b.txt (8 bytes): 2 files and 13
  // bytes, with paths relative to the vault root.
  EXPECT_EQ(imported["files"], 2);
  EXPECT_EQ(imported["bytes"], 13);
  EXPECT_EQ(std::set<std::string>(imported["added"].begin(), imported["added"].end()),
            (std::set<std::string>{"docs/a.txt", "docs/sub/b.txt"}));
  h.ok("import_paths", json{{"paths", {(h.dir() / "in" / "top.bin").string()}}, {"dest", ""}}.dump());
  const auto after_free = h.ok("vault_free_info");
  // The total stays the same while free space falls by 3 × 131088. Each of the three imported
  // files, however small, costs that much.
  EXPECT_EQ(after_free[1], empty_free[1]);
  EXPECT_EQ(after_free[0].get<std::uint64_t>(), empty_free[0].get<std::uint64_t>() - 3 * 131088);

  // The root lists the folder first, with dir set, then the file; top.bin's path has no folder
  // prefix.
  const auto root = h.ok("list_dir", R"({"dir":""})");
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0]["name"], "docs");
  EXPECT_EQ(root[0]["dir"], true);
  EXPECT_EQ(root[1]["path"], "top.bin");
  // dir_stats answers [bytes, entries]. Under docs that is 13 bytes over a.txt, sub and sub/b.txt,
  // so 3 entries. Leading and trailing slashes on the folder are ignored.
  EXPECT_EQ(h.invoke("dir_stats", R"({"dir":"/docs/"})"), CommandAnswer("[13,3]"));
  // The root adds top.bin and docs itself: 14 bytes over 5 entries.
  EXPECT_EQ(h.invoke("dir_stats", R"({"dir":""})"), CommandAnswer("[14,5]"));
  // A folder that does not exist gives zeros, not an error.
  EXPECT_EQ(h.invoke("dir_stats", R"({"dir":"nothing"})"), CommandAnswer("[0,0]"));

  // A nested name creates both x and x/y. Repeating it also answers null, so folders that already
  // exist are no error.
  EXPECT_EQ(h.invoke("create_folder", R"({"dir":"","name":"x/y"})"), CommandAnswer("null"));
  EXPECT_EQ(h.invoke("create_folder", R"({"dir":"","name":"x/y"})"), CommandAnswer("null"));
  // Renaming a folder carries everything under it, as the listing of papers/sub shows.
  EXPECT_EQ(h.invoke("rename_entry", R"({"path":"docs","newName":"papers"})"), CommandAnswer("null"));
  EXPECT_EQ(h.ok("list_dir", R"({"dir":"papers/sub"})")[0]["path"], "papers/sub/b.txt");
  EXPECT_EQ(h.error("list_dir", R"({"dir":"docs"})"), "路径不存在：docs");
  // Deleting "papers/" removes the folder together with its contents, leaving the three entries
  // counted next.
  EXPECT_EQ(h.invoke("delete_entry", R"({"path":"papers/"})"), CommandAnswer("null"));
  EXPECT_EQ(h.ok("current_vault")["info"]["entries"], 3);  // top.bin, x, x/y

  // The log is cleared so the events check sees only what lock_vault sends.
  h.log().clear();
  EXPECT_EQ(h.invoke("lock_vault"), CommandAnswer("null"));
  EXPECT_EQ(h.log().events(), std::vector<std::string>{"vault-locked null"});
  EXPECT_EQ(h.ok("current_vault"), nullptr);
  EXPECT_EQ(h.error("dir_stats", R"({"dir":""})"), "保险库未解锁");
  const auto audit = audit_lines(h);
  ASSERT_GE(audit.size(), 3u);
  // Newest first. The folder creations and the rename left no records between the delete and the
  // top.bin import, whose detail is 1 file of 1 byte.
  EXPECT_EQ(audit[0], "lock:测试");
  EXPECT_EQ(audit[1], "delete:papers/");
  EXPECT_EQ(audit[2], "import:1 个文件 · 1 字节");

  // Locking with nothing open still tells the page, and audits nothing.
  h.log().clear();
  EXPECT_EQ(h.invoke("lock_vault"), CommandAnswer("null"));
  EXPECT_EQ(h.log().events(), std::vector<std::string>{"vault-locked null"});
  EXPECT_EQ(audit_lines(h).size(), audit.size());
}

TEST(VaultCommands, ImportEventReachesThePageBeforeTheAnswer) {
  CommandHarness h;
  h.create_vault();
  write_file(h.dir() / "a.txt", "a");
  h.log().clear();
  h.ok("import_paths", json{{"paths", {(h.dir() / "a.txt").string()}}, {"dest", ""}}.dump());
  // Events and answers share one log sequence, so the event at index 0 proves it went out before
  // the answer.
  const auto lines = h.log().lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "event vault-changed null");
  EXPECT_EQ(lines[1], R"(answer {"added":["a.txt"],"files":1,"bytes":1})");

  // An empty list still counts as an import.
  h.log().clear();
  EXPECT_EQ(h.invoke("import_paths", R"({"paths":[],"dest":""})"),
            CommandAnswer(R"({"added":[],"files":0,"bytes":0})"));
  EXPECT_EQ(h.log().events(), std::vector<std::string>{"vault-changed null"});
  // Even an empty import adds an audit record, with zero counts.
  EXPECT_EQ(audit_lines(h)[0], "import:0 个文件 · 0 字节");
}

TEST(VaultCommands, FailedImportKeepsEarlierFilesAndSendsNothing) {
  CommandHarness h;
  h.create_vault("small.vyre", 13);  // room for a few slots only
  write_file(h.dir() / "one.txt", "first");
  {
    // Seeking 20 MiB in and writing one byte makes a file too large for the small vault, without
    // writing 20 MiB of content.
    std::ofstream big(h.dir() / "two.bin", std::ios::binary);
    big.seekp(20 * 1024 * 1024);
    big.put('x');
  }
  write_file(h.dir() / "three.txt", "third");
  // The audit log is captured before the failed import, to show that the import adds no record.
  const auto audit_before = audit_lines(h);
  h.log().clear();
  const json args = {{"paths",
                      {(h.dir() / "one.txt").string(), (h.dir() / "two.bin").string(),
                       (h.dir() / "three.txt").string()}},
                     {"dest", ""}};
  // The paths are taken in list order: one.txt goes in, two.bin runs out of space, and three.txt
  // is not imported.
  EXPECT_EQ(h.error("import_paths", args.dump()), "容器剩余空间不足");
  // No vault-changed event is sent, even though one.txt was added.
  EXPECT_TRUE(h.log().events().empty());
  EXPECT_EQ(audit_lines(h), audit_before);
  const auto root = h.ok("list_dir", R"({"dir":""})");
  ASSERT_EQ(root.size(), 1u);
  // The earlier file stays, and the failing file leaves no entry in the listing.
  EXPECT_EQ(root[0]["name"], "one.txt");
}

TEST(VaultCommands, BodyFaultBreaksTheOpenVaultLock) {
  CommandHarness h;
  const auto vault = h.create_vault();
  // The promise carries the body's result from the runtime's completion callback back to the test
  // thread.
  std::promise<std::expected<int, std::string>> done;
  AppState& state = h.state();
  h.context().runtime->run_blocking<int>(
      [&state]() -> std::expected<int, std::string> {
        auto access = lock_open_vault(state);
        // Throwing while the open-vault lock is held leaves that lock broken for every later
        // command.
        if (access) throw std::runtime_error("boom");
        return 0;
      },
      [&](std::expected<int, std::string> r) { done.set_value(std::move(r)); });
  const auto failed = done.get_future().get();
  ASSERT_FALSE(failed);
  // The thrown message is carried into the error text after a fixed prefix.
  EXPECT_TRUE(failed.error().starts_with("后台任务失败：task ")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with("panicked with message \"boom\"")) << failed.error();

  // From now on, commands that take the open-vault lock fail with the broken-lock message, while
  // current_vault answers null.
  EXPECT_EQ(h.error("verify_vault", R"({"full":false})"), "状态锁异常");
  EXPECT_EQ(h.error("list_dir", R"({"dir":""})"), "状态锁异常");
  EXPECT_EQ(h.ok("current_vault"), nullptr);
  // Creating or unlocking another vault cannot install it behind the broken lock.
  write_file(h.dir() / "w.txt", "w");
  const json req = {{"path", (h.dir() / "w.vyre").string()}, {"password", "password1"},
                    {"sizeMb", 16}, {"name", "w"}};
  // create_vault is refused the same way, so no new vault is installed.
  EXPECT_EQ(h.error("create_vault", json{{"req", req}}.dump()), "状态锁异常");
  h.log().clear();
  const auto audit_before = audit_lines(h);
  // lock_vault still succeeds and still sends its event.
  EXPECT_EQ(h.invoke("lock_vault"), CommandAnswer("null"));
  EXPECT_EQ(h.log().events(), std::vector<std::string>{"vault-locked null"});
  EXPECT_EQ(audit_lines(h), audit_before);  // no name was read behind the broken lock
  // The page was told the vault is locked: the file is really released, as a second handle sees.
  auto second = native_file_system().open(vault, OpenMode::ReadWrite);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE((*second)->try_lock_exclusive().has_value());
}

TEST(VaultCommands, UnlockKeyfileAndPasswordChange) {
  CommandHarness h;
  write_file(h.dir() / "key.bin", "keyfile bytes");
  const auto path = h.dir() / "k.vyre";
  json req = {{"path", path.string()}, {"password", "password1"}, {"sizeMb", 16}, {"name", "k"},
              {"keyfilePath", (h.dir() / "key.bin").string()}};
  // The vault's key comes from the password and the keyfile together.
  h.ok("create_vault", json{{"req", req}}.dump());

  // The keyfile goes in as JSON, so a test can send either a path string or null.
  auto unlock = [&](const std::string& password, const json& keyfile) {
    return h.invoke("unlock_vault",
                    json{{"path", path.string()}, {"password", password}, {"keyfilePath", keyfile}}.dump());
  };
  // The open vault's file is locked: unlocking it again fails and leaves it open.
  EXPECT_TRUE(unlock("password1", (h.dir() / "key.bin").string()).error().starts_with(
      "操作不被支持：容器正被其它程序占用，请先关闭"));
  EXPECT_NE(h.ok("current_vault"), nullptr);

  // The new password's length is checked before the old password is tried.
  EXPECT_EQ(h.error("change_password", R"({"oldPassword":"password1","newPassword":"1234567"})"),
            "新口令至少 8 位");
  // Without the keyfile the old password alone does not match, so the change is refused with the
  // wrong-password message.
  EXPECT_EQ(h.error("change_password", R"({"oldPassword":"password1","newPassword":"password2"})"),
            "口令错误或容器不是该口令创建");
  // With the keyfile the change succeeds, and the keyfile stays part of the new key, as the unlock
  // attempts below show.
  EXPECT_EQ(h.invoke("change_password", json{{"oldPassword", "password1"}, {"newPassword", "password2"},
                                             {"keyfilePath", (h.dir() / "key.bin").string()}}.dump()),
            CommandAnswer("null"));
  h.ok("lock_vault");
  // After the change, the old password fails even with the keyfile.
  EXPECT_EQ(unlock("password1", (h.dir() / "key.bin").string()).error(), "口令错误或容器不是该口令创建");
  EXPECT_EQ(unlock("password2", nullptr).error(), "口令错误或容器不是该口令创建");
  // Spaces around the keyfile path are trimmed before the file is read.
  auto opened = unlock("password2", "  " + (h.dir() / "key.bin").string() + " ");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(json::parse(*opened)["info"]["name"], "k");
  const auto audit = audit_lines(h);
  EXPECT_EQ(audit[0], "unlock:k");
  EXPECT_EQ(audit[1], "lock:k");
  // The password change is recorded with a fixed detail that holds no password.
  EXPECT_EQ(audit[2], "change_password:已更新口令");
}

TEST(VaultCommands, MaintenanceOnTheOpenVault) {
  CommandHarness h;
  // Argument checks come before the open-vault check: zero extra MB and a short hidden password
  // are both refused with no vault open.
  EXPECT_EQ(h.error("expand_vault", R"({"extraMb":0})"), "扩容大小必须大于 0");
  EXPECT_EQ(h.error("create_hidden", R"({"password":"1234567","sizeMb":0,"name":""})"),
            "隐藏卷口令至少 8 位");
  EXPECT_EQ(h.error("verify_vault", R"({"full":true})"), "保险库未解锁");
  h.create_vault();
  // 300000 bytes make up the three chunks the full verify reports.
  write_file(h.dir() / "f.bin", std::string(300000, 'z'));
  h.ok("import_paths", json{{"paths", {(h.dir() / "f.bin").string()}}, {"dest", ""}}.dump());

  EXPECT_EQ(h.invoke("verify_vault", R"({"full":true})"),
            CommandAnswer(R"({"files":1,"chunks":3,"bad":[],"ok":true})"));
  // The quick check counts files but reads no chunks.
  EXPECT_EQ(h.invoke("verify_vault", R"({"full":false})"),
            CommandAnswer(R"({"files":1,"chunks":0,"bad":[],"ok":true})"));
  const auto before = h.ok("vault_free_info");
  const auto grown = h.ok("expand_vault", R"({"extraMb":1})");
  // Expanding by 1 MB adds 8 × 131088 bytes to both the total and the free space.
  EXPECT_EQ(grown[1].get<std::uint64_t>(), before[1].get<std::uint64_t>() + 8 * 131088);
  EXPECT_EQ(grown[0].get<std::uint64_t>(), before[0].get<std::uint64_t>() + 8 * 131088);
  // 2^44 MB is refused as out of range and leaves no audit record; the expand record is still the
  // newest.
  EXPECT_EQ(h.error("expand_vault", R"({"extraMb":17592186044416})"), "扩容大小超出范围");
  const auto audit = audit_lines(h);
  // The expand record gives the old and new totals in whole MB, by shifting the byte counts right
  // by 20.
  EXPECT_EQ(audit[0], "expand:" + std::to_string(before[1].get<std::uint64_t>() >> 20) + " -> " +
                          std::to_string(grown[1].get<std::uint64_t>() >> 20) + " MB");
  // Both verifies are audited, each with its file count and bad-chunk count.
  EXPECT_EQ(audit[1], "verify:1 文件，坏 0 个");
  EXPECT_EQ(audit[2], "verify:1 文件，坏 0 个");
  // This vault was made without a reserve, so a hidden volume cannot be added to it.
  EXPECT_EQ(h.error("create_hidden", R"({"password":"hidden-pass","sizeMb":0,"name":""})"),
            "操作不被支持：该容器创建时未预留隐藏卷空间，请新建容器时勾选");
}

TEST(VaultCommands, HiddenVolumeCreatedAndOpened) {
  CommandHarness h;
  const auto path = h.create_vault("h.vyre", 40, "outer-pass", 16);
  // With sizeMb 0 the answer still reports 12574720 bytes of hidden capacity. That same summary
  // then appears under hidden in current_vault.
  const auto created = h.invoke("create_hidden", R"({"password":"hidden-pass","sizeMb":0,"name":"暗"})");
  EXPECT_EQ(created, CommandAnswer(R"({"reserved":true,"exists":true,"capacity_bytes":12574720,"free_bytes":0})"));
  const auto hidden = json::parse(created.value_or("null"));
  EXPECT_EQ(h.ok("current_vault")["hidden"], hidden);
  EXPECT_EQ(audit_lines(h)[0], "create_hidden:0 MB");
  h.ok("lock_vault");
  // The hidden password opens the hidden volume, reported as hidden and carrying the name given
  // when it was created.
  const auto info = h.ok("unlock_vault", json{{"path", path.string()}, {"password", "hidden-pass"}}.dump());
  EXPECT_EQ(info["info"]["hidden"], true);
  EXPECT_EQ(info["info"]["has_hidden"], true);
  EXPECT_EQ(info["info"]["name"], "暗");
  // Seen from inside, the hidden volume reserves nothing, and its capacity and free space match
  // the volume's own info.
  EXPECT_EQ(info["hidden"]["reserved"], false);
  EXPECT_EQ(info["hidden"]["capacity_bytes"], info["info"]["total_bytes"]);
  EXPECT_EQ(info["hidden"]["free_bytes"], info["freeBytes"]);
  // The plain-text recent list keeps the file's own row name: it must not betray the hidden volume.
  EXPECT_EQ(h.ok("recent_vaults")[0]["name"], "测试");
  EXPECT_EQ(h.ok("recent_vaults").size(), 1u);
  // Nor may the plain audit log, on unlock or on lock: both name it as the list does.
  h.ok("lock_vault");
  const auto audit = audit_lines(h);
  EXPECT_EQ(std::vector(audit.begin(), audit.begin() + 3),
            (std::vector<std::string>{"lock:测试", "unlock:测试", "lock:测试"}));
  // The audit file on disk holds no trace of the hidden volume's name.
  EXPECT_EQ(read_file(h.data() / "audit.jsonl").find("暗"), std::string::npos);
  // With its row forgotten, the volume goes by its file's name.
  h.ok("unlock_vault", json{{"path", path.string()}, {"password", "hidden-pass"}}.dump());
  // forget_vault drops the recent row while the volume stays open.
  h.ok("forget_vault", json{{"path", path.string()}}.dump());
  h.ok("lock_vault");
  EXPECT_EQ(audit_lines(h)[0], "lock:h");
}

TEST(VaultCommands, DestroyClosesTheNamedVaultFirst) {
  CommandHarness h;
  const auto path = h.create_vault();
  h.log().clear();
  // Another spelling of the same path closes it; a wrong password then leaves the file.
  const std::string respelled = path.parent_path().string() + "//./" + path.filename().string();
  // Destroy closes the open vault that matches the path before it checks the password. A wrong
  // password therefore still closes the vault, but keeps the file.
  EXPECT_EQ(h.error("destroy_vault", json{{"path", respelled}, {"password", "wrong-pass"}}.dump()),
            "口令错误或容器不是该口令创建");
  EXPECT_EQ(h.ok("current_vault"), nullptr);
  // vault-locked is the first line logged, ahead of the error answer.
  EXPECT_EQ(h.log().lines().front(), "event vault-locked null");
  EXPECT_TRUE(std::filesystem::exists(path));

  // Closed, then the keyfile cannot be read: the page still learns that the vault is closed.
  h.ok("unlock_vault", json{{"path", path.string()}, {"password", "password1"}}.dump());
  h.log().clear();
  // A keyfile that cannot be read fails only after the vault is closed, and the system's error
  // text is passed through.
  EXPECT_EQ(h.error("destroy_vault", json{{"path", path.string()}, {"password", "password1"},
                                          {"keyfilePath", (h.dir() / "no-such.key").string()}}.dump()),
            "钥匙文件读取失败：No such file or directory (os error 2)");
  EXPECT_EQ(h.log().lines().front(), "event vault-locked null");
  EXPECT_EQ(h.ok("current_vault"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));

  // With the right password the file is removed, but its recent row stays, marked as missing.
  EXPECT_EQ(h.invoke("destroy_vault", json{{"path", path.string()}, {"password", "password1"}}.dump()),
            CommandAnswer("null"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(h.ok("recent_vaults")[0]["exists"], false);
}

TEST(VaultCommands, TransfersOutOfTheVault) {
  CommandHarness h;
  h.create_vault();
  write_file(h.dir() / "src" / "note.txt", "你好\nworld");
  write_file(h.dir() / "src" / "PHOTO.PNG", "\x89PNG");
  h.ok("import_paths", json{{"paths", {(h.dir() / "src").string()}}, {"dest", ""}}.dump());

  // maxBytes 0 does not truncate. size counts bytes: 6 for 你好, 1 for the newline and 5 for world,
  // 12 in all.
  EXPECT_EQ(h.invoke("preview_entry", R"({"path":"note.txt","maxBytes":0})"),
            CommandAnswer(R"({"kind":"text","text":"你好\nworld","dataUrl":"","size":12,"truncated":false})"));
  // This file is previewed as an image, sent as a png data URL that holds its raw bytes in base64.
  EXPECT_EQ(h.invoke("preview_entry", R"({"path":"PHOTO.PNG","maxBytes":512})"),
            CommandAnswer(R"({"kind":"image","text":"","dataUrl":"data:image/png;base64,iVBORw==","size":4,"truncated":false})"));
  h.ok("create_folder", R"({"dir":"","name":"d"})");
  // A folder cannot be previewed.
  EXPECT_EQ(h.error("preview_entry", R"({"path":"d","maxBytes":0})"), "路径非法：目标是目录");

  const auto out = h.dir() / "out" / "deep";
  // Folders missing on the destination path are created, and the answer counts the files written.
  EXPECT_EQ(h.invoke("export_entries", json{{"entries", {"note.txt", "PHOTO.PNG"}}, {"destDir", out.string()}}.dump()),
            CommandAnswer("2"));
  EXPECT_EQ(read_file(out / "note.txt"), "你好\nworld");
  // Exporting the same name again does not overwrite the first copy: the new copy becomes "note
  // (2).txt".
  EXPECT_EQ(h.invoke("export_entries", json{{"entries", {"note.txt"}}, {"destDir", out.string()}}.dump()),
            CommandAnswer("1"));
  EXPECT_EQ(read_file(out / "note (2).txt"), "你好\nworld");
  // An empty selection still creates the destination folder and answers 0.
  EXPECT_EQ(h.invoke("export_entries", json{{"entries", json::array()}, {"destDir", (h.dir() / "e").string()}}.dump()),
            CommandAnswer("0"));
  EXPECT_TRUE(std::filesystem::is_directory(h.dir() / "e"));
}

TEST(VaultCommands, PagePathsWithChineseNamesReachTheHostUnchanged) {
  CommandHarness h;
  // The folder name holds Chinese text and a space; host_path_from_text turns the page's text into
  // a host path.
  const std::string folder = h.dir().string() + "/保险库 文件夹";
  std::filesystem::create_directory(*host_path_from_text(folder));
  write_file(*host_path_from_text(folder + "/钥匙.bin"), "keyfile bytes");
  const std::string vault = folder + "/账本.vyre";
  // An empty name makes the vault take its file's stem, 账本.
  const json req = {{"path", vault}, {"password", "password1"}, {"sizeMb", 16}, {"name", ""},
                    {"keyfilePath", folder + "/钥匙.bin"}};
  const json created = h.ok("create_vault", json{{"req", req}}.dump());
  // The answer and the recent row give the path back exactly as the page sent it.
  EXPECT_EQ(created["path"], vault);
  EXPECT_EQ(created["info"]["name"], "账本");
  const json recent = h.ok("recent_vaults")[0];
  EXPECT_EQ(recent["path"], vault);
  EXPECT_EQ(recent["exists"], true);

  write_file(h.dir() / "src" / "笔记.txt", "内容");
  h.ok("import_paths", json{{"paths", {h.dir().string() + "/src/笔记.txt"}}, {"dest", ""}}.dump());
  const std::string out = folder + "/导出";
  EXPECT_EQ(h.invoke("export_entries", json{{"entries", {"笔记.txt"}}, {"destDir", out}}.dump()),
            CommandAnswer("1"));
  EXPECT_EQ(read_file(*host_path_from_text(out + "/笔记.txt")), "内容");
  // export_audit creates the missing 审计 folder and answers 2, the records so far: the create and
  // the import.
  EXPECT_EQ(h.invoke("export_audit", json{{"dest", folder + "/审计/日志.jsonl"}}.dump()), CommandAnswer("2"));
  EXPECT_TRUE(std::filesystem::is_regular_file(*host_path_from_text(folder + "/审计/日志.jsonl")));

  h.ok("lock_vault");
  // Unlock and destroy both accept the same Chinese keyfile path.
  EXPECT_EQ(h.invoke("unlock_vault",
                     json{{"path", vault}, {"password", "password1"}, {"keyfilePath", folder + "/钥匙.bin"}}.dump())
                .has_value(),
            true);
  EXPECT_EQ(h.invoke("destroy_vault",
                     json{{"path", vault}, {"password", "password1"}, {"keyfilePath", folder + "/钥匙.bin"}}.dump()),
            CommandAnswer("null"));
  EXPECT_EQ(h.ok("current_vault"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(*host_path_from_text(vault)));
  EXPECT_EQ(h.ok("recent_vaults")[0]["exists"], false);
}

// The system reads a path only up to a NUL: a path text holding one would reach another file
// than the one it names, so every command refuses it and leaves vault, host and list untouched.
TEST(VaultCommands, HostPathsWithANulAreRefused) {
  CommandHarness h;
  const auto vault = h.create_vault();
  write_file(h.dir() / "src" / "plain.txt", "not to be imported");
  write_file(h.dir() / "key.bin", "keyfile bytes");
  // A one-character string holding a NUL, appended to otherwise valid paths.
  const std::string nul(1, '\0');
  const std::string dir = h.dir().string();
  const std::string refused = "路径非法：路径含空字符";
  // Each case puts the NUL in a different command's path field.
  const std::vector<std::pair<std::string, json>> cases = {
      {"import_paths", {{"paths", {dir + "/src/plain.txt" + nul + "/../secret-name.txt"}}, {"dest", ""}}},
      // One good path beside the refused one: the selection is refused whole.
      {"import_paths", {{"paths", {dir + "/src", dir + "/src/plain.txt" + nul}}, {"dest", ""}}},
      {"export_entries", {{"entries", json::array()}, {"destDir", dir + "/out" + nul + "/x"}}},
      {"export_audit", {{"dest", dir + "/audit.jsonl" + nul + ".txt"}}},
      {"unlock_vault", {{"path", vault.string() + nul + ".txt"}, {"password", "password1"}}},
      {"destroy_vault", {{"path", vault.string() + nul + ".txt"}, {"password", "password1"}}},
      {"create_vault",
       {{"req", {{"path", dir + "/new.vyre" + nul + ".txt"}, {"password", "password1"}, {"sizeMb", 16}, {"name", ""}}}}},
  };
  for (const auto& [command, args] : cases) EXPECT_EQ(h.error(command, args.dump()), refused) << command;
  // A NUL in the keyfile path is reported as a keyfile read failure instead.
  EXPECT_EQ(h.error("unlock_vault", json{{"path", vault.string()}, {"password", "password1"},
                                         {"keyfilePath", dir + "/key.bin" + nul + "x"}}.dump()),
            "钥匙文件读取失败：路径含空字符");

  EXPECT_EQ(h.ok("list_dir", R"({"dir":""})"), json::array());  // still open, nothing imported
  const auto recent = h.ok("recent_vaults");
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["path"], vault.string());
  EXPECT_TRUE(std::filesystem::exists(vault));
  // None of the paths cut off at the NUL was created on the host.
  for (const char* cut : {"out", "audit.jsonl", "new.vyre"})
    EXPECT_FALSE(std::filesystem::exists(h.dir() / cut)) << cut;
}

TEST(VaultCommands, ActivityIsRecordedWhereTheTableSays) {
  CommandHarness h;
  // Each step moves the clock on, then tells whether the command stored the new time.
  auto refreshes = [&](const std::string& name, const std::string& args) {
    h.clock().advance(10);
    // Reads the time right after the clock advances, in whole seconds, which is the form
    // last_activity is compared in.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(h.clock().now().time_since_epoch()).count();
    (void)h.invoke(name, args);
    return h.last_activity() == now;
  };
  EXPECT_TRUE(refreshes("touch_activity", "{}"));
  EXPECT_TRUE(refreshes("list_dir", R"({"dir":""})"));  // before the lock, so also without a vault
  EXPECT_FALSE(refreshes("verify_vault", R"({"full":false})"));  // a body finds no vault first
  // A zero size is refused by its argument check before any activity is stored.
  EXPECT_FALSE(refreshes("expand_vault", R"({"extraMb":0})"));
  EXPECT_FALSE(refreshes("current_vault", "{}"));
  h.create_vault();
  write_file(h.dir() / "a.txt", "a");
  // current_vault leaves activity alone whether or not a vault is open.
  EXPECT_FALSE(refreshes("current_vault", "{}"));
  EXPECT_FALSE(refreshes("lock_vault", "{}"));
  // Locking stores nothing, while unlocking the closed vault does.
  EXPECT_TRUE(refreshes("unlock_vault", json{{"path", (h.dir() / "v.vyre").string()}, {"password", "password1"}}.dump()));
  EXPECT_TRUE(refreshes("import_paths", json{{"paths", {(h.dir() / "a.txt").string()}}, {"dest", ""}}.dump()));
  // Previewing a file leaves activity alone, while a full verify with a vault open stores it.
  EXPECT_FALSE(refreshes("preview_entry", R"({"path":"a.txt","maxBytes":0})"));
  EXPECT_TRUE(refreshes("verify_vault", R"({"full":true})"));
  EXPECT_FALSE(refreshes("get_settings", "{}"));
}

TEST(HostPaths, ComparedByComponents) {
  // Separators, doubled slashes, "." and a trailing separator do not change a path, nor does the
  // drive letter's case. Folder names compare case for case, ".." is not resolved, and a relative
  // path never equals an absolute one.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"c:/Vaults//a.vyre", "C:\\Vaults\\a.vyre", true},
      {"C:\\vaults\\a.vyre", "C:\\Vaults\\a.vyre", false},
      {"/tmp/./a.vyre", "/tmp/a.vyre", true},
      {"/tmp/x/../a.vyre", "/tmp/a.vyre", false},
      {"/tmp/a.vyre/", "/tmp/a.vyre", true},
      {"tmp/a.vyre", "/tmp/a.vyre", false},
      {"\\\\srv\\share\\a.vyre", "//srv/share/a.vyre", false},
      {"\\\\srv\\share\\a.vyre", "\\\\srv\\share/a.vyre", true},
  };
  // In the last two cases a UNC prefix matches only when both sides spell it with backslashes; the
  // rest of the path may mix separators.
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_host_path(a, b), same) << a << " vs " << b;
}

}  // namespace
}  // namespace vyre::test
