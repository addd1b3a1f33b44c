// Exports of ours meeting on one name, through both test hosts: several calls at once onto one
// target settle as one after another would, with every answer ok, a whole copy at the name and
// nothing of ours left under a hidden name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_files.hpp"
#include "host_under_test.hpp"

// A namespace of its own: the test files are built as one unit.
namespace vyre::e2e::concurrent_export {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kCallsAtOnce = 8;
constexpr int kRounds = 6;

// Every entry under `root`, by its path relative to it, with a regular file's bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? read_file(entry.path()) : "";
  }
  return entries;
}

std::string names_of(const std::map<std::string, std::string>& entries) {
  std::string text;
  for (const auto& [name, bytes] : entries) text += name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  return text;
}

// The answers of `kCallsAtOnce` calls of `cmd` sent at once, in the order the calls were made.
std::vector<json> at_once(const HostUnderTest& host, const std::string& cmd, const json& args) {
  std::vector<json> answers(kCallsAtOnce);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCallsAtOnce; ++i) {
    calls.emplace_back([&, i] { answers[i] = host.portable(host.invoke(cmd, args)); });
  }
  for (std::thread& call : calls) call.join();
  return answers;
}

void on_every_host(const std::function<void(HostUnderTest&)>& scenario) {
  for (const auto& host : hosts_under_test()) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    scenario(*host);
  }
}

TEST(HostEndToEndConcurrentExport, AuditCopiesOntoOneTargetEachTakeTheNameInTurn) {
  on_every_host([](HostUnderTest& host) {
    const fs::path folder = host.work() / "concurrent-audit";
    fs::create_directories(folder);
    // A log with records in it, and the copy every export of it makes while nothing is added.
    const json created = host.invoke("create_vault", {{"req", {{"path", host.host_path(folder / "v.vyre")},
                                                               {"password", "password1"}, {"sizeMb", 16},
                                                               {"name", "并发"}, {"hiddenReserveMb", 0}}}});
    ASSERT_EQ(created.value("ok", false), true) << created.dump();
    ASSERT_EQ(host.invoke("lock_vault").value("ok", false), true);
    const fs::path reference = host.work() / "concurrent-audit-reference.jsonl";
    const json first = host.invoke("export_audit", {{"dest", host.host_path(reference)}});
    ASSERT_EQ(first.value("ok", false), true) << first.dump();
    const std::string copy = read_file(reference);
    ASSERT_FALSE(copy.empty());

    const fs::path target = folder / "copy.jsonl";
    for (int round = 0; round < kRounds; ++round) {
      for (const json& answer : at_once(host, "export_audit", {{"dest", host.host_path(target)}})) {
        EXPECT_EQ(answer.value("ok", false), true) << "round " << round << ": " << answer.dump();
      }
      const auto entries = tree(folder);
      EXPECT_EQ(entries.size(), 2u) << "round " << round << ":\n" << names_of(entries);
      EXPECT_EQ(read_file(target), copy) << "round " << round;
    }
  });
}

TEST(HostEndToEndConcurrentExport, FolderExportsIntoOneDestinationEachTakeTheNamesInTurn) {
  on_every_host([](HostUnderTest& host) {
    const fs::path folder = host.work() / "concurrent-entries";
    write_file(folder / "in/docs/a.txt", "alpha");
    write_file(folder / "in/docs/sub/b.txt", std::string(70000, 'b'));
    write_file(folder / "in/docs/empty.bin", "");
    const json created = host.invoke("create_vault", {{"req", {{"path", host.host_path(folder / "v.vyre")},
                                                               {"password", "password1"}, {"sizeMb", 16},
                                                               {"name", "并发"}, {"hiddenReserveMb", 0}}}});
    ASSERT_EQ(created.value("ok", false), true) << created.dump();
    ASSERT_EQ(host.invoke("create_folder", {{"dir", ""}, {"name", "docs"}}).value("ok", false), true);
    const json imported =
        host.invoke("import_paths", {{"paths", {host.host_path(folder / "in/docs")}}, {"dest", "docs"}});
    ASSERT_EQ(imported.value("ok", false), true) << imported.dump();
    const auto expected = tree(folder / "in");

    const fs::path out = folder / "out";
    for (int round = 0; round < kRounds; ++round) {
      const json args = {{"entries", {"docs"}}, {"destDir", host.host_path(out)}};
      for (const json& answer : at_once(host, "export_entries", args)) {
        EXPECT_EQ(answer.value("ok", false), true) << "round " << round << ": " << answer.dump();
        EXPECT_EQ(answer.value("value", json()), 3) << "round " << round << ": " << answer.dump();
      }
      const auto exported = tree(out);
      EXPECT_TRUE(exported == expected) << "round " << round << ":\n" << names_of(exported);
    }
    EXPECT_EQ(host.invoke("lock_vault").value("ok", false), true);
  });
}

}  // namespace
}  // namespace vyre::e2e::concurrent_export
