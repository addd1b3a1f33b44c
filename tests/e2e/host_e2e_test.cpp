// The back end end to end through the loopback test host, run against the Linux host and, when
// VYRE_E2E_WINDOWS_HOST names it, the Windows host under Wine: every scenario runs on each host
// with the same steps, checks what it must, and then every host's answers must equal the Linux
// host's, error texts included (only the system's own report of an OS error may differ).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string_view>
#include <utility>
#include <vector>
#include <thread>
#include <mutex>
#include <condition_variable>

#include "host_files.hpp"
#include "host_under_test.hpp"
#include "raw_connection.hpp"
#include "silent_server.hpp"

namespace vyre::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Every regular file under `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> tree_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
  return files;
}

// The files of a tree by name and size, for a failure message: never their bytes.
std::string describe(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  return text;
}

// What does not depend on the host: times, the event counters, the order a folder's files were
// walked in (the system's listing order), and the system's own report of an OS error (its
// wording and number: a held lock is EAGAIN on Linux, ERROR_LOCK_VIOLATION on Windows);
// everything the program itself says is kept.
json comparable(json answer) {
  static const std::regex os_error("[^：（]*\\(os error [0-9]+\\)");
  if (answer.is_object()) {
    for (const char* key : {"created_at", "lastOpened", "mtime", "time", "seq", "events"}) answer.erase(key);
    if (auto added = answer.find("added"); added != answer.end() && added->is_array())
      std::sort(added->begin(), added->end());
  }
  if (answer.is_string()) return std::regex_replace(answer.get<std::string>(), os_error, "<system error>");
  if (answer.is_structured())
    for (auto& item : answer) item = comparable(std::move(item));
  return answer;
}

// One scenario's run on one host: each step's answer, made portable, is checked by the scenario
// and kept for the comparison between hosts.
class Session {
 public:
  explicit Session(HostUnderTest& host) : host_(host) {}

  HostUnderTest& host() { return host_; }
  // A path in this host's work folder, as the host names it, and as this program does.
  std::string path(std::string_view relative) const { return host_.host_path(local(relative)); }
  fs::path local(std::string_view relative) const { return host_.work() / fs::path(relative); }

  // The answer object, its paths portable.
  json call(const std::string& cmd, const json& args = json::object()) {
    json answer = host_.portable(host_.invoke(cmd, args));
    transcript_.push_back({{"cmd", cmd}, {"answer", comparable(answer)}});
    return answer;
  }
  json ok(const std::string& cmd, const json& args = json::object()) {
    json answer = call(cmd, args);
    EXPECT_EQ(answer.value("ok", false), true) << host_.name() << " " << cmd << ": " << answer.dump();
    return answer.value("value", json());
  }
  std::string error(const std::string& cmd, const json& args = json::object()) {
    json answer = call(cmd, args);
    EXPECT_EQ(answer.value("ok", true), false) << host_.name() << " " << cmd << ": " << answer.dump();
    return answer.value("error", std::string());
  }
  // A raw request's status, kept in the transcript as well.
  int status(const std::string& method, const std::string& target, const std::string& body,
             std::optional<std::size_t> body_length = std::nullopt) {
    const int status = host_.request(method, target, body, body_length).status;
    transcript_.push_back({{"request", target}, {"status", status}});
    return status;
  }
  const json& transcript() const { return transcript_; }

 private:
  HostUnderTest& host_;
  json transcript_ = json::array();
};

// Runs `scenario` on every host; each run must pass its own checks and answer as the Linux run did.
void on_every_host(const std::function<void(Session&)>& scenario) {
  std::optional<json> linux_transcript;
  for (const auto& host : hosts_under_test()) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    Session session(*host);
    scenario(session);
    if (!linux_transcript) {
      linux_transcript = session.transcript();
      continue;
    }
    const json& theirs = session.transcript();
    ASSERT_EQ(theirs.size(), linux_transcript->size());
    for (std::size_t i = 0; i < theirs.size(); ++i)
      EXPECT_EQ(theirs[i].dump(), (*linux_transcript)[i].dump()) << host->name() << " step " << i;
  }
}

json create_request(Session& s, const std::string& file, const std::string& password, int size_mb,
                    const std::string& name, int reserve_mb = 0) {
  fs::create_directories(s.local(file).parent_path());
  return {{"req", {{"path", s.path(file)}, {"password", password}, {"sizeMb", size_mb}, {"name", name},
                   {"hiddenReserveMb", reserve_mb}}}};
}

TEST(HostEndToEnd, SettingsAndUnknownCommands) {
  on_every_host([](Session& s) {
    EXPECT_EQ(s.ok("get_settings")["theme"], "system");
    const json saved = s.ok("save_settings", {{"settings", {{"theme", "dark"}, {"autoLockMinutes", 5}}}});
    EXPECT_EQ(saved["theme"], "dark");
    EXPECT_EQ(s.ok("get_settings"), saved);
    EXPECT_FALSE(s.error("save_settings", {{"settings", "dark"}}).empty());
    EXPECT_FALSE(s.error("list_dir", {{"dir", 5}}).empty());
    EXPECT_EQ(s.ok("get_settings"), saved);
    EXPECT_EQ(s.error("nope"), "Command nope not found");
    EXPECT_EQ(s.error("plugin:updater|check"), "Command plugin:updater|check not allowed");
    s.ok("save_settings", {{"settings", {{"theme", "system"}}}});
  });
}

TEST(HostEndToEnd, VaultWithKeyfileFromCreateToDestroy) {
  on_every_host([](Session& s) {
    write_file(s.local("k/key.bin"), "keyfile bytes");
    json req = create_request(s, "k/钥匙 库.vyre", "password1", 16, "钥匙");
    req["req"]["keyfilePath"] = s.path("k/key.bin");
    const json created = s.ok("create_vault", req);
    EXPECT_EQ(created["path"], "<work>/k/钥匙 库.vyre");
    EXPECT_EQ(created["info"]["m_cost"], 256);
    EXPECT_EQ(created["info"]["p_cost"], 2);
    EXPECT_EQ(s.ok("current_vault"), created);

    // Files and folders in, listed, renamed, deleted.
    write_file(s.local("k/in/docs/a.txt"), "alpha");
    write_file(s.local("k/in/docs/sub/b.txt"), "bravo bravo");
    write_file(s.local("k/in/docs/empty.bin"), "");
    write_file(s.local("k/in/note.txt"), "你好\nworld");
    write_file(s.local("k/in/PHOTO.PNG"), "\x89PNG");
    s.ok("create_folder", {{"dir", ""}, {"name", "docs"}});
    EXPECT_EQ(s.ok("import_paths", {{"paths", {s.path("k/in/docs")}}, {"dest", "docs"}})["files"], 3);
    EXPECT_EQ(s.ok("import_paths", {{"paths", {s.path("k/in/note.txt"), s.path("k/in/PHOTO.PNG")}}, {"dest", ""}})["files"], 2);
    const json root = s.ok("list_dir", {{"dir", ""}});
    ASSERT_EQ(root.size(), 3u) << root.dump();
    EXPECT_EQ(s.ok("list_dir", {{"dir", "docs/sub"}})[0]["path"], "docs/sub/b.txt");
    s.ok("dir_stats", {{"dir", ""}});
    s.ok("vault_free_info");
    EXPECT_EQ(s.ok("create_folder", {{"dir", ""}, {"name", "x/y"}}), nullptr);
    EXPECT_EQ(s.ok("rename_entry", {{"path", "docs"}, {"newName", "papers"}}), nullptr);
    EXPECT_EQ(s.error("list_dir", {{"dir", "docs"}}), "路径不存在：docs");
    EXPECT_EQ(s.ok("delete_entry", {{"path", "x"}}), nullptr);
    EXPECT_EQ(s.error("rename_entry", {{"path", "note.txt"}, {"newName", "a/b"}}).empty(), false);

    // Preview and export, byte for byte.
    EXPECT_EQ(s.ok("preview_entry", {{"path", "note.txt"}, {"maxBytes", 0}})["text"], "你好\nworld");
    EXPECT_EQ(s.ok("preview_entry", {{"path", "PHOTO.PNG"}, {"maxBytes", 512}})["dataUrl"],
              "data:image/png;base64,iVBORw==");
    EXPECT_EQ(s.error("preview_entry", {{"path", "papers"}, {"maxBytes", 0}}), "路径非法：目标是目录");
    EXPECT_EQ(s.ok("export_entries", {{"entries", {"papers", "note.txt", "PHOTO.PNG"}}, {"destDir", s.path("k/out")}}), 5);
    EXPECT_EQ(s.ok("export_entries", {{"entries", {"note.txt"}}, {"destDir", s.path("k/out")}}), 1);
    auto exported = tree_files(s.local("k/out"));
    EXPECT_EQ(exported["note (2).txt"], "你好\nworld");
    exported.erase("note (2).txt");
    auto expected = tree_files(s.local("k/in"));
    std::map<std::string, std::string> renamed;
    for (auto& [name, bytes] : expected)
      renamed[name.starts_with("docs/") ? "papers/" + name.substr(5) : name] = bytes;
    EXPECT_TRUE(exported == renamed) << describe(exported);

    EXPECT_EQ(s.ok("verify_vault", {{"full", true}}), json::parse(R"({"files":5,"chunks":4,"bad":[],"ok":true})"));
    s.ok("verify_vault", {{"full", false}});

    // The password and keyfile change; the open file cannot be opened twice.
    const json unlock_old = {{"path", s.path("k/钥匙 库.vyre")}, {"password", "password1"}, {"keyfilePath", s.path("k/key.bin")}};
    EXPECT_TRUE(s.error("unlock_vault", unlock_old).starts_with("操作不被支持：容器正被其它程序占用"));
    EXPECT_EQ(s.error("change_password", {{"oldPassword", "password1"}, {"newPassword", "1234567"}}), "新口令至少 8 位");
    EXPECT_EQ(s.error("change_password", {{"oldPassword", "password1"}, {"newPassword", "password2"}}),
              "口令错误或容器不是该口令创建");
    // An empty password is a wrong password like any other, on every host.
    EXPECT_EQ(s.error("change_password", {{"oldPassword", ""}, {"newPassword", "password2"},
                                          {"keyfilePath", s.path("k/key.bin")}}),
              "口令错误或容器不是该口令创建");
    EXPECT_EQ(s.ok("change_password", {{"oldPassword", "password1"}, {"newPassword", "password2"},
                                        {"keyfilePath", s.path("k/key.bin")}}),
              nullptr);
    EXPECT_EQ(s.ok("lock_vault"), nullptr);
    EXPECT_EQ(s.error("list_dir", {{"dir", ""}}), "保险库未解锁");
    EXPECT_EQ(s.error("unlock_vault", unlock_old), "口令错误或容器不是该口令创建");
    EXPECT_EQ(s.error("unlock_vault", {{"path", s.path("k/钥匙 库.vyre")}, {"password", ""}}),
              "口令错误或容器不是该口令创建");
    EXPECT_EQ(s.error("unlock_vault", {{"path", s.path("k/钥匙 库.vyre")}, {"password", "password2"}}),
              "口令错误或容器不是该口令创建");
    s.error("unlock_vault", {{"path", s.path("k/钥匙 库.vyre")}, {"password", "password2"},
                             {"keyfilePath", s.path("k/no-such.key")}});
    const json opened = s.ok("unlock_vault", {{"path", s.path("k/钥匙 库.vyre")}, {"password", "password2"},
                                              {"keyfilePath", s.path("k/key.bin")}});
    EXPECT_EQ(opened["info"]["entries"], 7);

    // Grown in place; the audit log and the recent list tell what happened.
    const json before = s.ok("vault_free_info");
    const json grown = s.ok("expand_vault", {{"extraMb", 1}});
    EXPECT_GT(grown[1].get<std::uint64_t>(), before[1].get<std::uint64_t>());
    EXPECT_EQ(s.error("expand_vault", {{"extraMb", 0}}), "扩容大小必须大于 0");
    const json audit = s.ok("audit_logs", {{"limit", 4}});
    ASSERT_EQ(audit.size(), 4u);
    EXPECT_EQ(audit[1]["action"], "unlock");
    EXPECT_EQ(s.ok("export_audit", {{"dest", s.path("k/审计/log.jsonl")}}).is_number(), true);
    EXPECT_EQ(s.ok("recent_vaults")[0]["path"], "<work>/k/钥匙 库.vyre");

    // Destroyed: a wrong password leaves the file, the right one removes it.
    EXPECT_EQ(s.error("destroy_vault", {{"path", s.path("k/钥匙 库.vyre")}, {"password", "wrong-pass"},
                                        {"keyfilePath", s.path("k/key.bin")}}),
              "口令错误或容器不是该口令创建");
    EXPECT_EQ(s.error("destroy_vault", {{"path", s.path("k/钥匙 库.vyre")}, {"password", ""},
                                        {"keyfilePath", s.path("k/key.bin")}}),
              "口令错误或容器不是该口令创建");
    EXPECT_EQ(s.ok("current_vault"), nullptr);
    EXPECT_TRUE(fs::exists(s.local("k/钥匙 库.vyre")));
    EXPECT_EQ(s.ok("destroy_vault", {{"path", s.path("k/钥匙 库.vyre")}, {"password", "password2"},
                                     {"keyfilePath", s.path("k/key.bin")}}),
              nullptr);
    EXPECT_FALSE(fs::exists(s.local("k/钥匙 库.vyre")));
    EXPECT_EQ(s.ok("recent_vaults")[0]["exists"], false);
    s.ok("forget_vault", {{"path", s.path("k/钥匙 库.vyre")}});
  });
}

TEST(HostEndToEnd, HiddenVolumeInAVaultWithoutKeyfile) {
  on_every_host([](Session& s) {
    s.ok("create_vault", create_request(s, "h/h.vyre", "outer-pass", 40, "外", 16));
    EXPECT_EQ(s.error("expand_vault", {{"extraMb", 1}}), "操作不被支持：容器已预留隐藏卷空间，无法在线扩容");
    EXPECT_EQ(s.error("create_hidden", {{"password", "1234567"}, {"sizeMb", 0}, {"name", ""}}), "隐藏卷口令至少 8 位");
    const json hidden = s.ok("create_hidden", {{"password", "hidden-pass"}, {"sizeMb", 0}, {"name", "暗"}});
    EXPECT_EQ(hidden["exists"], true);
    write_file(s.local("h/outer.txt"), "outer");
    s.ok("import_paths", {{"paths", {s.path("h/outer.txt")}}, {"dest", ""}});
    s.ok("lock_vault");

    const json inner = s.ok("unlock_vault", {{"path", s.path("h/h.vyre")}, {"password", "hidden-pass"}});
    EXPECT_EQ(inner["info"]["hidden"], true);
    EXPECT_EQ(inner["info"]["name"], "暗");
    write_file(s.local("h/inner.txt"), "inner");
    s.ok("import_paths", {{"paths", {s.path("h/inner.txt")}}, {"dest", ""}});
    EXPECT_EQ(s.ok("list_dir", {{"dir", ""}})[0]["name"], "inner.txt");
    s.ok("lock_vault");
    // The plain recent list and audit log name the file's row, never the hidden volume.
    EXPECT_EQ(s.ok("recent_vaults")[0]["name"], "外");
    EXPECT_EQ(s.ok("audit_logs", {{"limit", 1}})[0]["detail"], "外");

    s.ok("unlock_vault", {{"path", s.path("h/h.vyre")}, {"password", "outer-pass"}});
    EXPECT_EQ(s.ok("list_dir", {{"dir", ""}})[0]["name"], "outer.txt");
    s.ok("verify_vault", {{"full", true}});
    s.ok("lock_vault");
    s.ok("forget_vault", {{"path", s.path("h/h.vyre")}});
  });
}

// Everything the host refuses, each host refuses with the same text, and nothing is touched.
TEST(HostEndToEnd, BadInputIsRefused) {
  on_every_host([](Session& s) {
    write_file(s.local("bad/key.bin"), "keyfile bytes");
    write_file(s.local("bad/plain.txt"), "not to be imported");
    s.ok("create_vault", create_request(s, "bad/v.vyre", "password1", 16, "坏"));
    const std::string nul(1, '\0');
    const std::vector<std::pair<std::string, json>> with_nul = {
        {"import_paths", {{"paths", {s.path("bad/plain.txt") + nul + "x"}}, {"dest", ""}}},
        {"export_entries", {{"entries", json::array()}, {"destDir", s.path("bad/out") + nul + "x"}}},
        {"export_audit", {{"dest", s.path("bad/audit.jsonl") + nul + ".txt"}}},
        {"unlock_vault", {{"path", s.path("bad/v.vyre") + nul + ".txt"}, {"password", "password1"}}},
        {"create_vault", create_request(s, "bad/new.vyre", "password1", 16, "")},
    };
    for (auto [command, args] : with_nul) {
      if (command == "create_vault") args["req"]["path"] = s.path("bad/new.vyre") + nul + ".txt";
      EXPECT_EQ(s.error(command, args), "路径非法：路径含空字符") << command;
    }
    s.ok("lock_vault");
    EXPECT_EQ(s.error("unlock_vault", {{"path", s.path("bad/v.vyre")}, {"password", "password1"},
                                       {"keyfilePath", s.path("bad/key.bin") + nul + "x"}}),
              "钥匙文件读取失败：路径含空字符");
    // A device, a folder or Linux's endless device (whose details Wine cannot read by its path)
    // is never read as a keyfile: each answer comes, and it is the same.
    for (const std::string& keyfile : {s.host().device_path(), s.host().host_path("/dev/zero"), s.path("bad")}) {
      EXPECT_EQ(s.error("unlock_vault", {{"path", s.path("bad/v.vyre")}, {"password", "password1"},
                                         {"keyfilePath", keyfile}}),
                "钥匙文件读取失败：不是普通文件")
          << keyfile;
    }
    json device_req = create_request(s, "bad/dev.vyre", "password1", 16, "");
    device_req["req"]["keyfilePath"] = s.host().device_path();
    EXPECT_EQ(s.error("create_vault", device_req), "钥匙文件读取失败：不是普通文件");
    for (const char* cut : {"out", "audit.jsonl", "new.vyre", "dev.vyre"})
      EXPECT_FALSE(fs::exists(s.local("bad") / cut)) << cut;

    // Malformed requests: nested too deep, too large, or not a command.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(s.status("POST", "/invoke", R"({"cmd":"get_settings","args":{"x":)" + deep + "}}"), 400);
    const std::string nested = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(s.status("POST", "/invoke", R"({"cmd":"save_settings","args":{"settings":)" + nested + "}}"), 400);
    EXPECT_EQ(s.status("POST", "/invoke", "", 64 * 1024 * 1024 + 1), 413);
    EXPECT_EQ(s.status("POST", "/invoke", R"({"args":{}})"), 400);
    EXPECT_EQ(s.ok("get_settings")["theme"], "system");
    EXPECT_EQ(s.ok("current_vault"), nullptr);
    s.ok("forget_vault", {{"path", s.path("bad/v.vyre")}});
  });
}

// A tree with what tends to break a transfer: names in several scripts, an empty file, a file
// of several chunks with random bytes, and nested folders.
void write_sample_tree(const fs::path& root) {
  std::mt19937_64 random(24);
  std::string large(3 * 1024 * 1024 + 12345, '\0');
  for (auto& c : large) c = static_cast<char>(random());
  write_file(root / "large.bin", large);
  write_file(root / "空.txt", "");
  write_file(root / "文件夹/深/层/笔记 1.txt", "第一行\r\n第二行\n");
  write_file(root / "Ünïcödé/ß.md", "# straße");
  write_file(root / "a/b/c/d/e.dat", std::string(131072, 'e'));
}

// Vaults cross between the systems: each host makes and fills a vault, the other opens it,
// verifies it and exports it, and every byte of every file comes out as it went in.
TEST(HostEndToEnd, VaultsCrossBetweenTheSystems) {
  HostUnderTest* windows = windows_host();
  if (windows == nullptr) GTEST_SKIP() << "no Windows host in this run (VYRE_E2E_WINDOWS_HOST)";
  HostUnderTest& linux = linux_host();
  ASSERT_FALSE(linux.start_failure()) << *linux.start_failure();
  ASSERT_FALSE(windows->start_failure()) << *windows->start_failure();

  for (auto [maker, opener] : {std::pair{&linux, windows}, std::pair{windows, &linux}}) {
    SCOPED_TRACE(std::string(maker->name()) + " to " + opener->name());
    // The vault and the source tree live in the maker's folder, the export in the opener's.
    const fs::path source = maker->work() / "cross" / "source";
    const fs::path vault = maker->work() / "cross" / "crossing.vyre";
    write_sample_tree(source);
    const json made = maker->invoke("create_vault", {{"req", {{"path", maker->host_path(vault)}, {"password", "crossing1"},
                                                              {"sizeMb", 32}, {"name", "渡"}}}});
    ASSERT_EQ(made.value("ok", false), true) << made.dump();
    // A folder's contents go where it is imported to.
    const json imported = maker->invoke("import_paths", {{"paths", {maker->host_path(source)}}, {"dest", ""}});
    ASSERT_EQ(imported.value("ok", false), true) << imported.dump();
    ASSERT_EQ(maker->invoke("lock_vault").value("ok", false), true);

    const json opened = opener->invoke("unlock_vault", {{"path", opener->host_path(vault)}, {"password", "crossing1"}});
    ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
    EXPECT_EQ(opened["value"]["info"]["name"], "渡");
    EXPECT_EQ(opener->invoke("verify_vault", {{"full", true}})["value"]["ok"], true);
    const json listed = opener->invoke("list_dir", {{"dir", ""}});
    json entries = json::array();
    for (const auto& entry : listed["value"]) entries.push_back(entry["path"]);
    const fs::path out = opener->work() / "cross" / (std::string("from-") + maker->name());
    const json exported = opener->invoke("export_entries", {{"entries", entries}, {"destDir", opener->host_path(out)}});
    ASSERT_EQ(exported.value("ok", false), true) << exported.dump();
    ASSERT_EQ(opener->invoke("lock_vault").value("ok", false), true);
    const auto sent = tree_files(source), received = tree_files(out);
    EXPECT_EQ(received.size(), 5u);
    EXPECT_TRUE(received == sent) << "sent:\n" << describe(sent) << "received:\n" << describe(received)
                                  << "exported: " << exported.dump();
  }
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// More connections than the host has server threads, half of them silent and half having sent
// part of a request line, stay open while a command on a new connection is answered: only a
// request whose head is in is given a thread. Their waits are set far longer than the test, so
// the answer cannot have come from their being closed.
TEST(HostEndToEnd, ConnectionsWithoutAWholeHeadHoldNoThread) {
  std::vector<std::pair<HostUnderTest::System, std::string>> programs = {
      {HostUnderTest::System::Linux, VYRE_TEST_HOST_BINARY}};
  if (const char* windows = std::getenv("VYRE_E2E_WINDOWS_HOST"); windows != nullptr && *windows != '\0')
    programs.emplace_back(HostUnderTest::System::Windows, windows);
  for (const auto& [system, program] : programs) {
    HostUnderTest host(system, program, HostUnderTest::TEST_KDF, HostUnderTest::Prefix::StartAtOnce,
                       HostUnderTest::Input::Pipe, {"VYRE_TEST_CONNECTION_WAIT_S=600"});
    SCOPED_TRACE(host.name());
    ASSERT_FALSE(host.start_failure()) << *host.start_failure();
    constexpr std::size_t kEach = 200;  // of each kind; the host serves on 64 threads
    std::vector<RawConnection> held;
    for (std::size_t i = 0; i < 2 * kEach; ++i) {
      held.emplace_back(host.port());
      ASSERT_TRUE(held.back().connected()) << i;
      if (i % 2 == 1) {
        ASSERT_TRUE(held.back().send_all("POST /inv"));
      }
    }
    const json answer = host.invoke("get_settings");
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    std::size_t still_open = 0;
    for (const auto& connection : held) still_open += connection.open_and_silent() ? 1 : 0;
    EXPECT_EQ(still_open, held.size());
  }
}

// Every server thread busy with an update check that a silent server holds: a command whose
// head is in waits for a free thread, and is then served, however long the wait was against the
// time a request may take to arrive (one second here).
TEST(HostEndToEnd, ARequestThatWaitedForAFreeThreadIsStillServed) {
  std::vector<std::pair<HostUnderTest::System, std::string>> programs = {
      {HostUnderTest::System::Linux, VYRE_TEST_HOST_BINARY}};
  if (const char* windows = std::getenv("VYRE_E2E_WINDOWS_HOST"); windows != nullptr && *windows != '\0')
    programs.emplace_back(HostUnderTest::System::Windows, windows);
  for (const auto& [system, program] : programs) {
    SilentServer updates;
    ASSERT_NE(updates.port(), 0);
    HostUnderTest host(system, program, HostUnderTest::TEST_KDF, HostUnderTest::Prefix::StartAtOnce,
                       HostUnderTest::Input::Pipe,
                       {"VYRE_TEST_CONNECTION_WAIT_S=1",
                        "VYRE_TEST_UPDATE_URL=http://127.0.0.1:" + std::to_string(updates.port()) + "/m.json"});
    SCOPED_TRACE(host.name());
    ASSERT_FALSE(host.start_failure()) << *host.start_failure();
    constexpr std::size_t kServerThreads = 64;
    std::vector<std::thread> checks;
    for (std::size_t i = 0; i < kServerThreads; ++i) checks.emplace_back([&host] { host.invoke("check_update"); });
    const bool all_busy = updates.wait_for(kServerThreads);
    const json saved = host.invoke("save_settings", {{"settings", {{"theme", "dark"}}}});
    for (std::thread& check : checks) check.join();
    ASSERT_TRUE(all_busy);
    EXPECT_EQ(saved.value("ok", false), true) << saved.dump();
    EXPECT_EQ(host.invoke("get_settings")["value"]["theme"], "dark");
  }
}

// A connection that sends nothing is closed by the host. A head that comes in pieces is read
// as they come and served; requests sent back to back on a kept-open connection are each
// answered; a head that reaches the host's bound on heads (1 MiB) without ending is refused.
TEST(HostEndToEnd, RequestHeadsAreReadWithinTheirBounds) {
  on_every_host([](Session& s) {
    const HostUnderTest& host = s.host();
    const RawConnection silent(host.port());
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.closed_by_host());

    const std::string body = R"({"cmd":"get_settings"})";
    const std::string head = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vyre-Token: " + host.token() +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string close_head = head + "Connection: close\r\n";
    const RawConnection pieced(host.port());
    ASSERT_TRUE(pieced.connected());
    // Cut inside the request line, a header, the empty line that ends the head, and the body;
    // between two pieces a command on another connection is answered, so the host has had the
    // one before it.
    const std::string whole = head + "\r\n" + body;
    const std::size_t line_end = whole.find("\r\n\r\n") + 3;
    std::size_t from = 0;
    for (const std::size_t cut : {std::size_t{9}, whole.find("Token") + 3, line_end, line_end + 8}) {
      ASSERT_TRUE(pieced.send_all(std::string_view(whole).substr(from, cut - from)));
      from = cut;
      EXPECT_EQ(host.invoke("get_settings").value("ok", false), true);
    }
    // The rest, and two more requests at once; the last one asks for the close.
    ASSERT_TRUE(pieced.send_all(whole.substr(from) + whole + close_head + "\r\n" + body));
    const std::string answers = pieced.read_to_end();
    EXPECT_EQ(count_of(answers, "HTTP/1.1 200"), 3u) << answers;
    EXPECT_EQ(count_of(answers, R"({"ok":true,"value":{"theme":"system")"), 3u) << answers;

    // Exactly the bound, so the host reads every byte sent before it answers and closes.
    const RawConnection endless(host.port());
    ASSERT_TRUE(endless.connected());
    std::string too_long = "GET /test/opened HTTP/1.1\r\nX-Vyre-Token: " + host.token() + "\r\nX-Long: ";
    too_long.resize(1024 * 1024, 'l');
    ASSERT_TRUE(endless.send_all(too_long));
    const std::string refused = endless.read_to_end();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused.substr(0, 200);
  });
}

// Started with its input at /dev/null (NUL to the Windows host), as a service manager, a CI step
// or nohup starts it, a host serves until it is asked to stop, and then stops by itself.
TEST(HostEndToEnd, AHostWithoutAnInputPipeServesUntilAskedToStop) {
  std::vector<std::pair<HostUnderTest::System, std::string>> programs = {
      {HostUnderTest::System::Linux, VYRE_TEST_HOST_BINARY}};
  if (const char* windows = std::getenv("VYRE_E2E_WINDOWS_HOST"); windows != nullptr && *windows != '\0')
    programs.emplace_back(HostUnderTest::System::Windows, windows);
  for (const auto& [system, program] : programs) {
    HostUnderTest host(system, program, HostUnderTest::TEST_KDF, HostUnderTest::Prefix::StartAtOnce,
                       HostUnderTest::Input::Null);
    SCOPED_TRACE(host.name());
    ASSERT_FALSE(host.start_failure()) << *host.start_failure();
    const json answer = host.invoke("get_settings");
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(host.invoke("current_vault").value("ok", false), true);
    EXPECT_TRUE(host.stop()) << "the host did not end on its stop request";
  }
}

}  // namespace
}  // namespace vyre::e2e
