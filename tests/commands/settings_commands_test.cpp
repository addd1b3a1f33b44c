// The quick commands for settings, the recent list, the audit log and the desktop, and the page
// router in front of them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <map>
#include <thread>

#include "app/audit_log.hpp"
#include "app/settings.hpp"
#include "command_harness.hpp"
#include "host/host_services.hpp"

namespace vyre::test {
namespace {

using nlohmann::json;

constexpr const char* kDefaults =
    R"({"theme":"system","autoLockMinutes":10,"confirmDelete":true,"recent":[],"firstRun":true,"auditReportUrl":""})";

TEST(SettingsCommands, SaveKeepsTheRecentRowsOfTheFile) {
  CommandHarness h;
  EXPECT_EQ(h.invoke("get_settings"), CommandAnswer(kDefaults));
  const auto vault = h.create_vault();  // adds a recent row to the file only
  EXPECT_EQ(h.invoke("get_settings"), CommandAnswer(kDefaults));

  // The page sends the list it loaded at start (empty): the row added since must survive.
  auto saved = h.invoke("save_settings", R"({"settings":{"theme":"dark","recent":[]}})");
  ASSERT_TRUE(saved) << saved.error();
  const auto answer = json::parse(*saved);
  EXPECT_EQ(answer["theme"], "dark");
  EXPECT_EQ(answer["autoLockMinutes"], 10);
  ASSERT_EQ(answer["recent"].size(), 1u);
  EXPECT_EQ(answer["recent"][0]["path"], vault.string());
  EXPECT_EQ(h.invoke("get_settings"), saved);
  EXPECT_EQ(load_settings(h.context().app).theme, "dark");
  EXPECT_EQ(h.ok("recent_vaults").size(), 1u);
  EXPECT_EQ(h.error("save_settings", R"({"settings":{"theme":"a","theme":"b"}})"),
            "invalid args `settings` for command `save_settings`: duplicate field `theme`");
}

TEST(SettingsCommands, AFailedStoreChangesNothing) {
  CommandHarness h;
  ASSERT_TRUE(h.invoke("save_settings", R"({"settings":{"theme":"dark"}})"));
  const auto before = h.invoke("get_settings");
  const std::string file_before = read_file(h.data() / "settings.json");

  // "settings.json" cannot be replaced (a folder stands in its place): the second stage fails.
  std::filesystem::rename(h.data() / "settings.json", h.dir() / "kept.json");
  std::filesystem::create_directory(h.data() / "settings.json");
  EXPECT_EQ(h.error("save_settings", R"({"settings":{"theme":"light","autoLockMinutes":1}})"),
            "设置保存失败：Is a directory (os error 21)");
  EXPECT_EQ(h.invoke("get_settings"), before);
  std::filesystem::remove(h.data() / "settings.json");
  std::filesystem::rename(h.dir() / "kept.json", h.data() / "settings.json");

  // The data folder cannot hold the temporary file (a file stands in its place): the first.
  std::filesystem::rename(h.data(), h.dir() / "kept-data");
  write_file(h.data(), "not a folder");
  EXPECT_EQ(h.error("save_settings", R"({"settings":{"theme":"light"}})"),
            "设置写入失败：Not a directory (os error 20)");
  EXPECT_EQ(h.invoke("get_settings"), before);
  std::filesystem::remove(h.data());
  std::filesystem::rename(h.dir() / "kept-data", h.data());
  EXPECT_EQ(read_file(h.data() / "settings.json"), file_before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.data()), std::filesystem::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(SettingsCommands, RecentRowsAndForgetting) {
  CommandHarness h;
  Settings settings;
  write_file(h.dir() / "here.vyre", "x");
  std::filesystem::create_directories(h.dir() / "folder.vyre");
  settings.recent = {{(h.dir() / "here.vyre").string(), "here", 5, 10},
                     {(h.dir() / "folder.vyre").string(), "folder", 4, 20},
                     {"/NO/Such/A.vyre", "gone", 3, 30}};
  ASSERT_TRUE(store_settings(h.context().app, settings));
  const auto rows = h.ok("recent_vaults");
  ASSERT_EQ(rows.size(), 3u);
  const std::string first_row = "[{\"path\":" + json((h.dir() / "here.vyre").string()).dump() +
                                R"(,"name":"here","size":10,"lastOpened":5,"exists":true},)";
  EXPECT_TRUE(h.invoke("recent_vaults").value().starts_with(first_row));
  EXPECT_EQ(rows[1]["exists"], false);
  EXPECT_EQ(rows[2]["exists"], false);
  EXPECT_EQ(h.invoke("forget_vault", R"({"path":"/no/such/a.vyre"})"), CommandAnswer("null"));
  EXPECT_EQ(h.ok("recent_vaults").size(), 2u);
  EXPECT_EQ(h.invoke("forget_vault", R"({"path":"/not/listed"})"), CommandAnswer("null"));
  EXPECT_EQ(h.ok("recent_vaults").size(), 2u);
}

TEST(SettingsCommands, AuditLogsAndExport) {
  CommandHarness h;
  const auto out = h.dir() / "exports" / "deep" / "audit.jsonl";
  EXPECT_EQ(h.invoke("export_audit", json{{"dest", out.string()}}.dump()), CommandAnswer("0"));
  EXPECT_EQ(read_file(out), "");

  append_audit(h.context().app, "first", "1");
  append_audit(h.context().app, "second", "2 \"quoted\"");
  write_file(h.data() / "audit.jsonl", read_file(h.data() / "audit.jsonl") + "not json\n");
  append_audit(h.context().app, "third", "3");
  const auto logs = h.ok("audit_logs", R"({"limit":30})");
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0]["action"], "third");
  EXPECT_EQ(logs[2]["action"], "first");
  EXPECT_EQ(h.ok("audit_logs", R"({"limit":0})").size(), 1u);

  write_file(out, "old content that is longer than the export\n");
  EXPECT_EQ(h.invoke("export_audit", json{{"dest", out.string()}}.dump()), CommandAnswer("3"));
  const std::string exported = read_file(out);
  EXPECT_TRUE(exported.starts_with(R"({"time":)")) << exported;
  EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 3);
  EXPECT_NE(exported.find(R"("action":"second","detail":"2 \"quoted\""})"), std::string::npos);
  EXPECT_LT(exported.find("third"), exported.find("first"));
  EXPECT_EQ(h.error("export_audit", json{{"dest", h.dir().string()}}.dump()),
            "Is a directory (os error 21)");
}

// A log that exists but cannot be read is an error for the export, never an empty copy that
// would pass for an empty log: the copy made before stays, and the audit view shows nothing.
TEST(SettingsCommands, AnUnreadableLogFailsTheExport) {
  CommandHarness h;
  std::filesystem::create_directories(h.data());
  const auto log = h.data() / "audit.jsonl";
  const auto out = h.dir() / "copy.jsonl";
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"folder", [&] { std::filesystem::create_directory(log); }},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"device", [&] { std::filesystem::create_symlink("/dev/zero", log); }},
  };
  for (const auto& [kind, place] : cases) {
    SCOPED_TRACE(kind);
    std::filesystem::remove_all(log);
    place();
    write_file(out, "the copy before\n");
    EXPECT_EQ(h.error("export_audit", json{{"dest", out.string()}}.dump()), "审计日志读取失败：不是普通文件");
    EXPECT_EQ(read_file(out), "the copy before\n");
    EXPECT_TRUE(h.ok("audit_logs", R"({"limit":30})").empty());
  }
}

// The log swapped with a pipe while it is read (another program exchanging the two names, so
// the name always exists): the kind of file is asked of the handle that is read, so each export
// either copies the whole log or fails; it never answers an empty copy.
TEST(SettingsCommands, ALogSwappedForAPipeWhileReadNeverExportsEmpty) {
  CommandHarness h;
  append_audit(h.context().app, "first", "1");
  append_audit(h.context().app, "second", "2");
  const auto log = h.data() / "audit.jsonl";
  const auto pipe = h.dir() / "swap-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto out = h.dir() / "copy.jsonl";
  std::jthread swapper([&](std::stop_token stop) {
    while (!stop.stop_requested()) ASSERT_EQ(::renameat2(AT_FDCWD, log.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE), 0);
  });
  int copied = 0;
  int refused = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const CommandAnswer answer = h.invoke("export_audit", json{{"dest", out.string()}}.dump());
    if (answer) {
      ASSERT_EQ(*answer, "2") << "attempt " << attempt;
      ++copied;
    } else {
      ASSERT_EQ(answer.error(), "审计日志读取失败：不是普通文件") << "attempt " << attempt;
      ++refused;
    }
  }
  swapper.request_stop();
  swapper.join();
  EXPECT_EQ(copied + refused, 200);
}

// The file-size limit of the process, lowered for a test's length: writes past it fail with
// EFBIG (the signal it would raise is ignored meanwhile), whoever runs the test, root included.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

TEST(SettingsCommands, AuditExportIsPrivateCappedAndAllOrNothing) {
  CommandHarness h;
  const auto log_of = [](int records) {
    std::string log;
    for (int time = 1; time <= records; ++time)
      log += R"({"time":)" + std::to_string(time) + R"(,"action":"import","detail":"1 个文件 · 5 字节"})" "\n";
    return log;
  };
  const auto out = h.dir() / "audit-copy.jsonl";
  write_file(out, "the copy before\n");
  std::filesystem::permissions(out, std::filesystem::perms(0644));

  // A write that fails part way leaves the old copy whole and no temporary file beside it.
  write_file(h.data() / "audit.jsonl", log_of(100));
  {
    FileSizeLimit limit(4096);
    const std::string failed = h.error("export_audit", json{{"dest", out.string()}}.dump());
    EXPECT_EQ(failed, "File too large (os error 27)");
  }
  EXPECT_EQ(read_file(out), "the copy before\n");
  for (const auto& entry : std::filesystem::directory_iterator(h.dir()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("audit-copy.jsonl.tmp")) << entry.path();

  // The newest 100,000 records, newest first; the copy is the owner's alone, like the log.
  write_file(h.data() / "audit.jsonl", log_of(100005));
  EXPECT_EQ(h.invoke("export_audit", json{{"dest", out.string()}}.dump()), CommandAnswer("100000"));
  // The audit view asked for more gets no more than that either (its records are counted in the
  // answer's text: a parse of all of them would be most of this test's time).
  const auto view = h.invoke("audit_logs", R"({"limit":1000000000000})");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_TRUE(view->starts_with(R"([{"time":100005,)")) << view->substr(0, 40);
  EXPECT_TRUE(view->ends_with(R"(,{"time":6,"action":"import","detail":"1 个文件 · 5 字节"}])"));
  std::size_t shown = 0;
  for (std::size_t at = view->find(R"({"time":)"); at != std::string::npos; at = view->find(R"({"time":)", at + 1))
    ++shown;
  EXPECT_EQ(shown, 100000u);
  const std::string copy = read_file(out);
  EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 100000);
  EXPECT_TRUE(copy.starts_with(R"({"time":100005,)")) << copy.substr(0, 40);
  const std::string last = copy.substr(copy.rfind('\n', copy.size() - 2) + 1);
  EXPECT_TRUE(last.starts_with(R"({"time":6,)")) << last;
  struct stat info {};
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Only a regular file or a new name is replaced by the copy; a node that is no file, or the
// open vault under any name, is refused and left as it was.
TEST(SettingsCommands, AuditExportRefusesWhatIsNoPlainFile) {
  CommandHarness h;
  const auto vault = h.create_vault();
  const std::string vault_bytes = read_file(vault);
  const auto pipe = h.dir() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto device_link = h.dir() / "null-link";
  std::filesystem::create_symlink("/dev/null", device_link);
  const auto vault_link = h.dir() / "vault-link";
  std::filesystem::create_hard_link(vault, vault_link);
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {pipe, "导出目标不是普通文件"},
      {device_link, "导出目标不是普通文件"},
      {vault, "导出目标是当前打开的保险库文件"},
      {h.dir() / "." / vault.filename(), "导出目标是当前打开的保险库文件"},
      {vault_link, "导出目标是当前打开的保险库文件"},
  };
  for (const auto& [dest, text] : refused)
    EXPECT_EQ(h.error("export_audit", json{{"dest", dest.string()}}.dump()), text) << dest;
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_symlink(device_link));
  EXPECT_EQ(read_file(vault), vault_bytes);
  EXPECT_EQ(std::filesystem::hard_link_count(vault), 2u);
  EXPECT_TRUE(h.ok("current_vault").is_object());

  // Once locked the file is a plain file like any other.
  h.ok("lock_vault");
  EXPECT_EQ(h.invoke("export_audit", json{{"dest", vault_link.string()}}.dump()), CommandAnswer("2"));
}

// What the copy would replace is asked by identity, links followed: the open vault's file under
// the name it was given while open, and the data folder's own files under any of their names or
// before they exist, are refused, each with its text, before any folder on the way is made.
TEST(SettingsCommands, AuditExportLeavesTheVaultAndTheDataFilesInPlace) {
  namespace fs = std::filesystem;
  CommandHarness h;
  const auto opened = h.create_vault();
  const auto renamed = h.dir() / "renamed.vyre";
  fs::rename(opened, renamed);
  const auto settings = h.data() / "settings.json";
  const auto log = h.data() / "audit.jsonl";
  ASSERT_TRUE(fs::exists(settings));
  ASSERT_TRUE(fs::exists(log));
  fs::create_hard_link(settings, h.dir() / "settings-link.json");
  fs::create_symlink(log, h.dir() / "log-link.jsonl");
  const std::map<fs::path, std::string> before = {
      {renamed, read_file(renamed)}, {settings, read_file(settings)}, {log, read_file(log)}};

  const std::pair<fs::path, std::string_view> refused[] = {
      {renamed, "导出目标是当前打开的保险库文件"},
      {h.dir() / "new" / "deeper" / ".." / ".." / "renamed.vyre", "导出目标是当前打开的保险库文件"},
      {renamed.string() + "/", "导出目标是当前打开的保险库文件"},
      {settings, "导出目标是应用自身的设置文件"},
      {h.dir() / "settings-link.json", "导出目标是应用自身的设置文件"},
      {log, "导出目标是应用自身的审计日志"},
      {h.dir() / "log-link.jsonl", "导出目标是应用自身的审计日志"},
      {h.dir() / "new" / ".." / "data" / "audit.jsonl", "导出目标是应用自身的审计日志"},
  };
  for (const auto& [dest, text] : refused)
    EXPECT_EQ(h.error("export_audit", json{{"dest", dest.string()}}.dump()), text) << dest;
  for (const auto& [file, bytes] : before) EXPECT_EQ(read_file(file), bytes) << file;
  EXPECT_FALSE(fs::exists(h.dir() / "new"));
  EXPECT_TRUE(h.ok("current_vault").is_object());

  // A data file not made yet is refused by its name in the data folder.
  fs::remove(settings);
  EXPECT_EQ(h.error("export_audit", json{{"dest", settings.string()}}.dump()), "导出目标是应用自身的设置文件");
  EXPECT_FALSE(fs::exists(settings));
  // The old name of the vault is free now, and any other file is replaced as before.
  EXPECT_TRUE(h.invoke("export_audit", json{{"dest", opened.string()}}.dump()).has_value());
  EXPECT_EQ(read_file(renamed), before.at(renamed));
}

TEST(ShellCommands, OnlyExistingAbsolutePathsReachTheOpener) {
  CommandHarness h;
  auto opener = std::make_shared<host::RecordingOpener>();
  h.context().opener = opener;
  write_file(h.dir() / "f.txt", "x");
  const std::string file = (h.dir() / "f.txt").string();
  EXPECT_EQ(h.invoke("reveal_path", json{{"path", file}}.dump()), CommandAnswer("null"));
  EXPECT_EQ(h.invoke("open_path", json{{"path", h.dir().string()}}.dump()), CommandAnswer("null"));
  const std::pair<const char*, std::string> refused[] = {
      {"reveal_path", ""},
      {"reveal_path", "f.txt"},
      {"reveal_path", (h.dir() / "missing").string()},
      {"reveal_path", "/"},
      {"open_path", (h.dir() / "missing").string()},
      {"open_path", "relative/../f.txt; rm -rf ~"},
      {"reveal_path", file + std::string(1, '\0') + "/../x"},
      {"open_path", file + std::string(1, '\0')},
  };
  const char* texts[] = {"cannot make an empty path absolute", "path is not absolute: f.txt",
                         "path doesn't exist", "Path doesn't have a parent: /",
                         "No such file or directory (os error 2)", "No such file or directory (os error 2)",
                         "路径非法：路径含空字符", "路径非法：路径含空字符"};
  for (std::size_t i = 0; i < std::size(refused); ++i)
    EXPECT_EQ(h.error(refused[i].first, json{{"path", refused[i].second}}.dump()), texts[i]) << refused[i].second;
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{file, h.dir().string()}));
}

TEST(PageRouter, AllowListAndServices) {
  CommandHarness h;
  auto dialogs = std::make_shared<host::ScriptedDialogService>();
  auto opener = std::make_shared<host::RecordingOpener>();
  std::vector<std::string> listened;
  PageRouter router(h.context(), PageServices{.dialogs = dialogs,
                                              .autostart = std::make_shared<host::MemoryAutostart>(),
                                              .opener = opener,
                                              .on_listen = [&](const std::string& e, bool on) {
                                                listened.push_back((on ? "+" : "-") + e);
                                              }});
  auto call = [&](const std::string& name, const std::string& args) {
    std::promise<CommandAnswer> answered;
    router.route(name, args, [&](CommandAnswer a) { answered.set_value(std::move(a)); });
    return answered.get_future().get();
  };
  EXPECT_EQ(call("plugin:window|maximize", "{}").error(), "Command plugin:window|maximize not allowed");
  EXPECT_EQ(call("plugin:opener|open_path", "{}").error(), "Command plugin:opener|open_path not allowed");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", "{}").error(),
            "Command plugin:opener|reveal_item_in_dir not allowed");
  EXPECT_EQ(call("Get_settings", "{}").error(), "Command Get_settings not found");
  EXPECT_EQ(call("get_settings", "{}"), CommandAnswer(kDefaults));
  EXPECT_TRUE(call("get_settings", "{oops").error().starts_with("invalid args JSON"));

  EXPECT_EQ(call("plugin:event|listen", R"({"event":"vault-locked"})"), CommandAnswer("null"));
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"vault-locked"})"), CommandAnswer("null"));
  EXPECT_EQ(listened, (std::vector<std::string>{"+vault-locked", "-vault-locked"}));

  dialogs->queue(json::array({"/a", json::array({"/b"}), "/s"}));
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"filters":[{"name":"保险库","extensions":["vyre"]}]}})"),
            CommandAnswer(R"("/a")"));
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"multiple":true}})"), CommandAnswer(R"(["/b"])"));
  EXPECT_EQ(call("plugin:dialog|save", R"({"options":{"defaultPath":"x.vyre"}})"), CommandAnswer(R"("/s")"));
  EXPECT_TRUE(call("plugin:dialog|open", R"({"options":{"multiple":"yes"}})").error().starts_with("invalid args `multiple`"));

  for (const char* url : {"http://a", "HTTPS://b", "mailto:x@y", "tel:123"})
    EXPECT_EQ(call("plugin:opener|open_url", json{{"url", url}}.dump()), CommandAnswer("null")) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", ""})
    EXPECT_FALSE(call("plugin:opener|open_url", json{{"url", url}}.dump())) << url;
  EXPECT_EQ(opener->opened().size(), 4u);

  EXPECT_EQ(call("plugin:autostart|enable", "{}"), CommandAnswer("null"));
  EXPECT_EQ(call("plugin:autostart|is_enabled", "{}"), CommandAnswer("true"));
}

}  // namespace
}  // namespace vyre::test
