// The open vault's names on Windows: while the vault is open as the application opens it, no other
// opener can rename, replace or delete the file under any of its names, so an export into its
// folder never meets it at the name being replaced; a file opened only for reading stays free to
// move. The race runs a second process that moves the vault onto the export's name and back.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/platform/file.hpp"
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

constexpr std::string_view kVaultBytes = "VYRE vault bytes that no export may replace";
constexpr std::string_view kOpenVaultRefusal = "the open vault";

// The vault as the application holds it: made new, or opened for reading and writing; locked.
std::unique_ptr<File> hold_vault(const fs::path& path, bool create) {
  if (!create) test::write_bytes(path, kVaultBytes);
  auto held = create ? native_file_system().create_new(path) : native_file_system().open(path, OpenMode::ReadWrite);
  EXPECT_TRUE(held.has_value()) << (held ? "" : held.error().text());
  if (!held) return nullptr;
  if (create) {
    EXPECT_TRUE((*held)->write_at(text_bytes(kVaultBytes), 0).has_value());
  }
  EXPECT_TRUE((*held)->try_lock_exclusive().has_value());
  return std::move(*held);
}

bool moved(const fs::path& from, const fs::path& to, DWORD flags) {
  return MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

TEST(HeldVaultWin32, NoNameOfTheOpenVaultCanBeMovedReplacedOrDeleted) {
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "a new vault" : "an opened vault");
    ScratchDir dir;
    const fs::path vault = dir / "v.vyre";
    const fs::path link = dir / "link.vyre";
    const fs::path other = dir / "other.bin";
    std::unique_ptr<File> held = hold_vault(vault, create);
    ASSERT_TRUE(held);
    fs::create_hard_link(vault, link);
    test::write_bytes(other, "someone else's file");

    for (const fs::path& name : {vault, link}) {
      SCOPED_TRACE(name.filename().string());
      EXPECT_FALSE(moved(name, dir / "moved.vyre", 0));
      EXPECT_FALSE(moved(other, name, MOVEFILE_REPLACE_EXISTING));
      EXPECT_FALSE(DeleteFileW(name.c_str()));
      EXPECT_EQ(test::read_bytes(name), kVaultBytes);
    }
    EXPECT_EQ(link_count(vault), 2u);
    EXPECT_EQ(test::entry_count(dir.path()), 3u);

    held.reset();
    EXPECT_TRUE(moved(vault, dir / "moved.vyre", 0));
    EXPECT_TRUE(moved(other, link, MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(DeleteFileW((dir / "moved.vyre").c_str()));
    EXPECT_EQ(test::read_bytes(link), "someone else's file");
    EXPECT_EQ(test::entry_count(dir.path()), 1u);
  }
}

// A file being imported or a key file being read is not held this way.
TEST(HeldVaultWin32, AFileOpenOnlyForReadingMayStillBeMovedAndDeleted) {
  ScratchDir dir;
  test::write_bytes(dir / "source.txt", "source");
  auto reading = native_file_system().open(dir / "source.txt", OpenMode::ReadOnly);
  ASSERT_TRUE(reading.has_value());
  ASSERT_TRUE(moved(dir / "source.txt", dir / "renamed.txt", 0));
  EXPECT_TRUE(DeleteFileW((dir / "renamed.txt").c_str()));
}

// While another process moves the open vault onto the name an export replaces, and back, each
// export either takes the name or is refused as the open vault; the vault keeps its bytes, name
// and link count, and no temporary file is left.
// The racer makes a few tries during each export, not as many as it can: Wine's server keeps the
// descriptor of every open of a file that has a lock on it until the lock goes, a refused move
// included, so a racer left free on a slow machine used up the server's descriptors and every
// later open failed with "Too many open files".
TEST(HeldVaultWin32, ExportsIntoItsFolderNeverReplaceTheOpenVaultAnotherProcessMoves) {
  constexpr LONG kRacerTriesPerExport = 10;
  ScratchDir dir;
  const fs::path vault = dir / "v.vyre";
  const fs::path target = dir / "t.bin";
  std::unique_ptr<File> held = hold_vault(vault, false);
  ASSERT_TRUE(held);
  const std::optional<HostFileId> id = held->file_id();
  ASSERT_TRUE(id.has_value());
  const KeptFile kept[] = {{*id, kOpenVaultRefusal}};
  auto folder = native_host_output().open_destination(dir.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().text();

  std::map<std::string, int> outcomes;
  {
    NameRacer racer(vault, target, L"both", NameRacer::Pace::Paced);
    racer.allow(1);
    ASSERT_TRUE(racer.racing());
    for (int i = 0; i < 300; ++i) {
      racer.allow(kRacerTriesPerExport);
      auto writer = (*folder)->create_file(target.filename());
      ASSERT_TRUE(writer.has_value()) << writer.error().text();
      ASSERT_TRUE(writer->write_at(text_bytes("exported plaintext"), 0).has_value());
      auto committed = writer->commit(true, kept);
      ++outcomes[committed ? std::string("ok") : committed.error().text()];
    }
    EXPECT_EQ(racer.finish(), 0u);
  }
  for (const auto& [outcome, count] : outcomes) {
    EXPECT_TRUE(outcome == "ok" || outcome == kOpenVaultRefusal) << outcome << " (" << count << " times)";
  }
  EXPECT_EQ(test::read_bytes(vault), kVaultBytes);
  EXPECT_EQ(host_file_id_at(vault), id);
  EXPECT_EQ(link_count(vault), 1u);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().wstring().starts_with(L".vyre-")) << entry.path().string();
  }
}

// A hard link of the open vault needs no delete access, so another program can still make one at
// the export's name, also between the commit's check and its rename; the rename then fails, and
// the export is refused as the open vault, never with a bare system error. Each round links the
// vault there once, at a moment of its own.
TEST(HeldVaultWin32, AHardLinkMadeAtTheExportsNameIsRefusedAsTheOpenVault) {
  ScratchDir dir;
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 100; ++round) {
    const fs::path vault = dir / ("v" + std::to_string(round) + ".vyre");
    const fs::path target = dir / "t.bin";
    std::unique_ptr<File> held = hold_vault(vault, false);
    ASSERT_TRUE(held);
    const KeptFile kept[] = {{*held->file_id(), kOpenVaultRefusal}};
    auto folder = native_host_output().open_destination(dir.path());
    ASSERT_TRUE(folder.has_value());
    // The name is free between exports (each exported file is removed again), so the link goes
    // there whenever it can, also during a commit.
    std::thread linker([&] {
      for (int tries = 0; tries < 10'000'000; ++tries) {
        if (CreateHardLinkW(target.c_str(), vault.c_str(), nullptr)) return;
      }
    });
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
      auto writer = (*folder)->create_file(target.filename());
      ASSERT_TRUE(writer.has_value()) << writer.error().text();
      ASSERT_TRUE(writer->write_at(text_bytes("exported plaintext"), 0).has_value());
      auto committed = writer->commit(true, kept);
      refused = !committed;
      ++outcomes[committed ? std::string("ok") : committed.error().text()];
      if (committed) {
        EXPECT_TRUE(DeleteFileW(target.c_str()));
      }
    }
    linker.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(test::read_bytes(target), kVaultBytes);
    EXPECT_EQ(link_count(vault), 2u);
    held.reset();
    ASSERT_TRUE(DeleteFileW(target.c_str()));
  }
  for (const auto& [outcome, count] : outcomes) {
    EXPECT_TRUE(outcome == "ok" || outcome == kOpenVaultRefusal) << outcome << " (" << count << " times)";
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().wstring().starts_with(L".vyre-")) << entry.path().string();
  }
}

}  // namespace
}  // namespace vyre
