// A replacing commit on Windows never takes a name by replacing: what stands at the name is
// opened, checked and moved aside by its handle, and the name is taken only while free. A kept
// file that nothing holds open (the data folder's settings) and that another process moves onto
// the export's name and back is therefore never replaced; what cannot be replaced stays.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/platform/host_file_id.hpp"
#include "core/platform/host_output.hpp"
#include "platform/platform_test_support.hpp"
#include "win32/name_racer_process.hpp"
#include "win32/win32_test_support.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;
using test::link_count;
using test::NameRacer;
using test::ScratchDir;
using test::text_bytes;

constexpr std::string_view kSettingsBytes = R"({"theme":"dark","auditReportUrl":""})";
constexpr std::string_view kExported = "exported plaintext";
constexpr std::string_view kSettingsRefusal = "the settings file";

std::expected<void, IoError> export_once(HostFolder& folder, const fs::path& name, std::span<const KeptFile> kept) {
  auto writer = folder.create_file(name);
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->write_at(text_bytes(kExported), 0); !written) return written;
  return writer->commit(true, kept);
}

// What the exports of one race came to. An export that lost every look at the name to the other
// process gives up with what it met there last (the name taken, or held by the other's move), an
// honest failure that changes nothing; the rest
// take the name, are refused as the kept file, or name where a file they moved aside now is.
class RaceOutcomes {
 public:
  explicit RaceOutcomes(std::string_view refusal) : refusal_(refusal) {}

  void record(const std::expected<void, IoError>& committed) {
    if (committed) {
      ++outcomes_["ok"];
    } else if (const std::string text = committed.error().text(); text == refusal_) {
      ++outcomes_[refusal_];
    } else if (text.starts_with(MOVED_FILE_NOT_RETURNED)) {
      moved_aside_.insert(text.substr(text.rfind(' ') + 1));
    } else if (const std::optional<int> code = committed.error().os_code;
               code == static_cast<int>(ERROR_ALREADY_EXISTS) || code == static_cast<int>(ERROR_FILE_EXISTS) ||
               code == static_cast<int>(ERROR_SHARING_VIOLATION)) {
      ++outcomes_["the name kept taken"];
    } else {
      ++outcomes_[text];
    }
  }

  // Each outcome is one of those, some exports took the name, and each file moved aside is an
  // earlier export, whole.
  void check(const fs::path& folder) const {
    for (const auto& [outcome, count] : outcomes_) {
      EXPECT_TRUE(outcome == "ok" || outcome == refusal_ || outcome == "the name kept taken")
          << outcome << " (" << count << " times)";
    }
    EXPECT_TRUE(outcomes_.contains("ok")) << "no export took the name";
    for (const std::string& where : moved_aside_) {
      EXPECT_EQ(test::read_bytes(folder / where), kExported) << where;
    }
  }

 private:
  std::string refusal_;
  std::map<std::string, int> outcomes_;
  std::set<std::string> moved_aside_;
};

bool temporary_name_left(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.starts_with(L".vyre-") && name.ends_with(L".part")) return true;
  }
  return false;
}

// While another process moves settings.json onto the export's name and back, every export takes
// the name, is refused as the settings file, names where a file it moved aside now is (the
// earlier export, then found there whole), or gives up having lost each look at the name to the
// race; settings.json keeps its bytes, name and link count.
TEST(ReplacingCommitWin32, AKeptFileNotHeldOpenIsNeverReplacedWhileAnotherProcessMovesIt) {
  ScratchDir dir;
  const fs::path settings = dir / "settings.json";
  const fs::path target = dir / "t.bin";
  test::write_bytes(settings, kSettingsBytes);
  const std::optional<HostFileId> id = host_file_id_at(settings);
  const std::optional<HostFileId> folder_id = host_file_id_at(dir.path());
  ASSERT_TRUE(id && folder_id);
  const KeptFile kept[] = {{*id, kSettingsRefusal}, {*folder_id, kSettingsRefusal, "settings.json"}};
  auto folder = native_host_output().open_destination(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text();

  RaceOutcomes outcomes(kSettingsRefusal);
  {
    NameRacer racer(settings, target);
    ASSERT_TRUE(racer.racing());
    for (int i = 0; i < 300; ++i) outcomes.record(export_once(**folder, target.filename(), kept));
    EXPECT_EQ(racer.finish(), 0u);
  }
  outcomes.check(dir.path());
  EXPECT_EQ(test::read_bytes(settings), kSettingsBytes);
  EXPECT_EQ(host_file_id_at(settings), id);
  EXPECT_EQ(link_count(settings), 1u);
  EXPECT_FALSE(temporary_name_left(dir.path()));
}

// The audit log as the application holds it: known by the handle it appends through, held open
// while the race runs, and asked by name again at each export. Another process moves it onto the
// export's name and back, never replacing, or replacing only on the way there; the log keeps its
// bytes, name and identity whichever way, and every export takes the name, is refused as the log,
// names where an earlier export it moved aside now is, or gives up having lost each look at the
// name to the race.
TEST(ReplacingCommitWin32, TheAuditLogHeldOpenIsNeverReplacedWhileAnotherProcessMovesIt) {
  constexpr std::string_view kLogRefusal = "the audit log";
  std::string log_bytes;
  for (int i = 0; i < 12; ++i) log_bytes += R"({"time":1,"action":"unlock","detail":"v.vyre"})" "\n";
  for (const wchar_t* mode : {L"none", L"onto"}) {
    SCOPED_TRACE(fs::path(mode).string());
    ScratchDir dir;
    const fs::path log = dir / "audit.jsonl";
    const fs::path target = dir / "copy.jsonl";
    test::write_bytes(log, log_bytes);
    const HANDLE appender = CreateFileW(log.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(appender, INVALID_HANDLE_VALUE);
    const std::optional<HostFileId> known = host_file_id_of(reinterpret_cast<std::intptr_t>(appender));
    const std::optional<HostFileId> folder_id = host_file_id_at(dir.path());
    ASSERT_TRUE(known && folder_id);
    auto folder = native_host_output().open_destination(dir.path());
    ASSERT_TRUE(folder.has_value()) << folder.error().text();

    RaceOutcomes outcomes(kLogRefusal);
    {
      NameRacer racer(log, target, mode);
      ASSERT_TRUE(racer.racing());
      for (int i = 0; i < 300; ++i) {
        std::vector<KeptFile> kept = {{*known, kLogRefusal}, {*folder_id, kLogRefusal, "audit.jsonl"}};
        if (const auto now = host_file_id_at(log)) kept.push_back({*now, kLogRefusal});
        outcomes.record(export_once(**folder, target.filename(), kept));
      }
      EXPECT_EQ(racer.finish(), 0u);
    }
    CloseHandle(appender);
    outcomes.check(dir.path());
    EXPECT_EQ(test::read_bytes(log), log_bytes);
    EXPECT_EQ(host_file_id_at(log), known);
    EXPECT_EQ(link_count(log), 1u);
    EXPECT_FALSE(temporary_name_left(dir.path()));
  }
}

// What stands at the name: a file (one name of it) gives way; a folder, a read-only file and a
// file someone holds without sharing its deletion stay, and the commit fails as before.
TEST(ReplacingCommitWin32, OnlyWhatMayBeDeletedGivesWayToTheExport) {
  enum class At { File, LinkedFile, ReadOnlyFile, Folder, HeldFile };
  struct Case {
    const char* what;
    At at;
    bool replaced;
  };
  const Case cases[] = {
      {"a file", At::File, true},
      {"one name of a file with two", At::LinkedFile, true},
      {"a read-only file", At::ReadOnlyFile, false},
      {"a folder", At::Folder, false},
      {"a file held without delete sharing", At::HeldFile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const fs::path target = dir / "t.bin";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.at == At::Folder) {
      fs::create_directory(target);
    } else {
      test::write_bytes(target, "old");
    }
    if (c.at == At::LinkedFile) fs::create_hard_link(target, dir / "other.bin");
    if (c.at == At::ReadOnlyFile) {
      ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    if (c.at == At::HeldFile) {
      held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    auto folder = native_host_output().open_destination(dir.path());
    ASSERT_TRUE(folder.has_value());
    auto committed = export_once(**folder, "t.bin", {});
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

    EXPECT_EQ(committed.has_value(), c.replaced) << (committed ? "" : committed.error().text());
    if (c.at == At::Folder) {
      EXPECT_TRUE(fs::is_directory(target));
    } else {
      EXPECT_EQ(test::read_bytes(target), c.replaced ? kExported : "old");
    }
    if (c.at == At::LinkedFile) {
      EXPECT_EQ(test::read_bytes(dir / "other.bin"), "old");
      EXPECT_EQ(link_count(dir / "other.bin"), 1u);
    }
    if (c.at == At::ReadOnlyFile) SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(temporary_name_left(dir.path()));
    EXPECT_EQ(test::entry_count(dir.path()), c.at == At::LinkedFile ? 2u : 1u);
  }
}

}  // namespace
}  // namespace vyre
