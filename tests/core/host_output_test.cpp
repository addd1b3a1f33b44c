// The export's host file writer: a file being written has no name, so a process killed part way
// leaves no plaintext behind; a finished file takes its name in one step, and one that replaces a
// file is on the disk before the rename.
#include "core/platform/host_output.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/entry_changes.hpp"
#include "core/export.hpp"
#include "core/import.hpp"
#include "transfer_fixtures.hpp"

namespace {

// While a test watches one host file, every fdatasync of this program notes what that file held
// at the moment of the flush, then goes on to the system's own call.
struct FlushWatch {
  std::atomic<bool> armed{false};
  std::filesystem::path watched;
  std::vector<std::string> seen;
};

FlushWatch& flush_watch() {
  static FlushWatch watch;
  return watch;
}

// Watches `path` for as long as it lives.
class WatchedFlushes {
 public:
  explicit WatchedFlushes(std::filesystem::path path) {
    flush_watch().watched = std::move(path);
    flush_watch().seen.clear();
    flush_watch().armed = true;
  }
  WatchedFlushes(const WatchedFlushes&) = delete;
  WatchedFlushes& operator=(const WatchedFlushes&) = delete;
  ~WatchedFlushes() { flush_watch().armed = false; }
  const std::vector<std::string>& seen() const { return flush_watch().seen; }
};

}  // namespace

namespace {

// While armed, the calls that take a name only when it is free answer as on a file system that
// lacks them (FAT, many FUSE mounts): no unnamed files, no RENAME_NOREPLACE, no hard links.
std::atomic<bool> exclusive_calls_refused{false};
std::atomic<int> exclusive_refusals{0};

class ExclusiveCallsRefused {
 public:
  ExclusiveCallsRefused() {
    exclusive_refusals = 0;
    exclusive_calls_refused = true;
  }
  ExclusiveCallsRefused(const ExclusiveCallsRefused&) = delete;
  ExclusiveCallsRefused& operator=(const ExclusiveCallsRefused&) = delete;
  ~ExclusiveCallsRefused() { exclusive_calls_refused = false; }
  int refusals() const { return exclusive_refusals; }
};

template <typename Call>
Call system_call_named(const char* name) {
  return std::bit_cast<Call>(::dlsym(RTLD_NEXT, name));
}

int refuse(int error) {
  ++exclusive_refusals;
  errno = error;
  return -1;
}

}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
  using Call = int (*)(int, const char*, int, ...);
  static const Call system_call = system_call_named<Call>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (exclusive_calls_refused && (flags & O_TMPFILE) == O_TMPFILE) return refuse(EOPNOTSUPP);
  return system_call(folder, path, flags, mode);
}

// While set, the next rename or exchange of names is preceded by this move, as by another process
// that renames a file onto the target in the last instant before the commit takes the name.
std::atomic<const char*> move_before_exchange_from{nullptr};
std::atomic<const char*> move_before_exchange_to{nullptr};

void move_before_taking_the_name() {
  if (const char* moved = move_before_exchange_from.exchange(nullptr)) {
    if (std::rename(moved, move_before_exchange_to.load()) != 0) std::abort();
  }
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  using Call = int (*)(int, const char*, int, const char*);
  static const Call system_call = system_call_named<Call>("renameat");
  move_before_taking_the_name();
  return system_call(from_folder, from, to_folder, to);
}

// While set, this process is killed just before, or just after, its next exchange of names.
std::atomic<bool> killed_before_exchange{false};
std::atomic<bool> killed_after_exchange{false};

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  using Call = int (*)(int, const char*, int, const char*, unsigned);
  static const Call system_call = system_call_named<Call>("renameat2");
  if (exclusive_calls_refused && (flags & RENAME_NOREPLACE) != 0) return refuse(EINVAL);
  if ((flags & RENAME_EXCHANGE) == 0) return system_call(from_folder, from, to_folder, to, flags);
  move_before_taking_the_name();
  if (killed_before_exchange) ::kill(::getpid(), SIGKILL);
  const int result = system_call(from_folder, from, to_folder, to, flags);
  if (killed_after_exchange) ::kill(::getpid(), SIGKILL);
  return result;
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  using Call = int (*)(int, const char*, int, const char*, int);
  static const Call system_call = system_call_named<Call>("linkat");
  if (exclusive_calls_refused) return refuse(EPERM);
  return system_call(from_folder, from, to_folder, to, flags);
}

extern "C" int fdatasync(int fd) {
  using Call = int (*)(int);
  static const Call system_call = std::bit_cast<Call>(::dlsym(RTLD_NEXT, "fdatasync"));
  FlushWatch& watch = flush_watch();
  if (watch.armed) {
    auto bytes = vyre::test::read_file_bytes(watch.watched);
    watch.seen.emplace_back(bytes.begin(), bytes.end());
  }
  return system_call(fd);
}

namespace vyre {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::ranges::sort(out);
  return out;
}

using test::text_of;

using test::byte_view;

// The folder `dir`/out held open, its x.txt holding "old".
std::unique_ptr<HostFolder> destination_holding_old_x(const TempDir& dir) {
  auto folder = native_host_output().open_destination(dir / "out");
  if (!folder) throw std::runtime_error(folder.error().text());
  test::write_text(dir / "out" / "x.txt", "old");
  return std::move(*folder);
}

// A new file `name` holding "new", committed.
std::expected<void, IoError> commit_new(HostFolder& folder, const fs::path& name, bool replace) {
  auto file = folder.create_file(name);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_at(byte_view("new"), 0); !written) return written;
  return file->commit(replace);
}

bool unnamed_files_supported(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(HostOutput, KilledWhileWritingLeavesNoPlaintextBehind) {
  TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  if (!unnamed_files_supported(out)) GTEST_SKIP() << "this file system has no unnamed files";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto folder = native_host_output().open_destination(out);
    if (!folder) ::_exit(2);
    auto file = (*folder)->create_file("plain.txt");
    if (!file || !file->write_at(byte_view(std::string(300000, 's')), 0)) ::_exit(3);
    // While it is written the file has no name in the folder.
    if (!names_in(out).empty()) ::_exit(4);
    ::kill(::getpid(), SIGKILL);  // as kill -9 would, before the file is finished
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(names_in(out).empty());
}

// The name is asked for a kept file just before the rename, yet another process may move one onto
// it in between: the commit then refuses, and the kept file keeps its content and the name.
TEST(HostOutput, AKeptFileMovedOntoTheNameAtTheLastInstantKeepsItsName) {
  TempDir dir;
  const auto folder = destination_holding_old_x(dir);
  const fs::path vault = dir / "vault.vyre";
  const fs::path target = dir / "out" / "x.txt";
  test::write_text(vault, "vault");
  const auto vault_id = host_file_id_at(vault);
  ASSERT_TRUE(vault_id);
  const KeptFile kept[] = {{*vault_id, "kept file"}};

  const fs::path probe = dir / "out" / "probe";
  test::write_text(probe, "probe");
  const bool exchanges = ::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
  fs::remove(exchanges ? dir / "out" / "probe" : probe);
  test::write_text(target, "old");
  if (!exchanges) GTEST_SKIP() << "this file system exchanges no names";

  auto file = folder->create_file("x.txt");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_at(byte_view("new"), 0));
  const std::string from = vault.string();
  const std::string to = target.string();
  move_before_exchange_to = to.c_str();
  move_before_exchange_from = from.c_str();
  auto refused = file->commit(true, kept);
  move_before_exchange_from = nullptr;
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "kept file");
  EXPECT_EQ(text_of(target), "vault");
  EXPECT_EQ(host_file_id_at(target), vault_id);
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"x.txt"});  // the new file is gone

  // Without a kept file at the name the replaced file goes, and nothing is left beside it.
  fs::rename(target, vault);
  test::write_text(target, "old");
  auto again = folder->create_file("x.txt");
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->write_at(byte_view("new"), 0));
  ASSERT_TRUE(again->commit(true, kept).has_value());
  EXPECT_EQ(text_of(target), "new");
  EXPECT_EQ(text_of(vault), "vault");
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"x.txt"});
}

// A replacing commit gives its file a temporary name only from just before the exchange until the
// replaced file is removed. A kill inside that window leaves one file under it, open to its owner
// alone when it is the new plaintext, and the next file made in that folder removes it.
TEST(HostOutput, AKillAroundTheExchangeLeavesAnOwnerOnlyFileThatTheNextExportRemoves) {
  struct Case {
    const char* name;
    std::atomic<bool>* kill_flag;
    const char* left_at_name;  // what x.txt holds afterwards
    const char* left_aside;    // what the temporary name holds
  };
  const Case cases[] = {{"before the exchange", &killed_before_exchange, "old", "new"},
                        {"after the exchange", &killed_after_exchange, "new", "old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path out = dir / "out";
    test::write_text(dir / "kept", "kept");
    const KeptFile kept[] = {{*host_file_id_at(dir / "kept"), "kept file"}};
    fs::create_directories(out);
    test::write_text(out / "x.txt", "old");
    if (!unnamed_files_supported(out)) GTEST_SKIP() << "this file system has no unnamed files";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto folder = native_host_output().open_destination(out);
      if (!folder) ::_exit(2);
      auto file = (*folder)->create_file("x.txt");
      if (!file || !file->write_at(byte_view("new"), 0)) ::_exit(3);
      c.kill_flag->store(true);
      (void)file->commit(true, kept);
      ::_exit(4);  // no exchange was made
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

    const std::vector<std::string> names = names_in(out);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "x.txt");
    const fs::path aside = out / names[0];
    EXPECT_TRUE(names[0].starts_with(".vyre-") && names[0].ends_with(".part")) << names[0];
    EXPECT_EQ(text_of(out / "x.txt"), c.left_at_name);
    EXPECT_EQ(text_of(aside), c.left_aside);
    if (std::string_view(c.left_aside) == "new") {
      EXPECT_EQ(fs::status(aside).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }

    // The next export into the folder removes it before it makes a file.
    auto folder = native_host_output().open_destination(out);
    ASSERT_TRUE(folder);
    ASSERT_TRUE((*folder)->create_file("y.txt"));
    EXPECT_EQ(names_in(out), std::vector<std::string>{"x.txt"});
  }
}

// Another program works on the target's name in a loop while the open vault's folder receives a
// folder export of a file of that name, again and again. Whatever the loop does, the vault keeps
// its bytes, a name and its link count, no export reports success over it, and no temporary name
// holds anything afterwards.
TEST(HostOutput, AKeptFileSurvivesExportsRacingAnotherProgramOnItsName) {
  struct Case {
    const char* name;
    void (*step)(int folder);
  };
  const Case cases[] = {
      {"renaming the vault onto the name and back",
       [](int folder) {
         ::renameat(folder, "real.vyre", folder, "t.bin");
         ::renameat(folder, "t.bin", folder, "real.vyre");
       }},
      {"linking the vault at the name and unlinking it",
       [](int folder) {
         ::linkat(folder, "real.vyre", folder, "t.bin", 0);
         ::unlinkat(folder, "t.bin", 0);
       }},
      {"making a folder at the name and removing it",
       [](int folder) {
         ::mkdirat(folder, "t.bin", 0700);
         ::unlinkat(folder, "t.bin", AT_REMOVEDIR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path box = dir / "box";
    fs::create_directories(box);
    Vault vault = test::make_test_vault(box / "real.vyre");
    test::write_file(dir / "src" / "t.bin", test::pattern(3000));
    ASSERT_TRUE(ensure_folder_path(vault, "box"));
    ASSERT_TRUE(import_sources(vault, {(dir / "src" / "t.bin").string()}, "box"));
    const auto vault_id = host_file_id_at(box / "real.vyre");
    ASSERT_TRUE(vault_id);
    const std::vector<std::uint8_t> vault_bytes = test::read_file_bytes(box / "real.vyre");

    // The other program loops until this one closes the pipe (or a bound is reached).
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[1]);
      ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
      const int folder = ::open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0) ::_exit(2);
      char byte = 0;
      for (int round = 0; round < 10'000'000 && ::read(pipe_ends[0], &byte, 1) < 0; ++round) c.step(folder);
      ::_exit(0);
    }
    ::close(pipe_ends[0]);
    for (int round = 0; round < 300; ++round) {
      auto exported = export_selection(vault, {"box"}, dir.path().string());
      if (exported) {
        EXPECT_EQ(*exported, 1u);
      }
    }
    ::close(pipe_ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int names_of_vault = 0;
    nlink_t links = 0;
    for (const std::string& name : names_in(box)) {
      EXPECT_FALSE(name.starts_with(".vyre-")) << name;
      struct stat info {};
      ASSERT_EQ(::lstat((box / name).c_str(), &info), 0);
      if (info.st_dev == vault_id->device && info.st_ino == vault_id->number) {
        ++names_of_vault;
        links = info.st_nlink;
        EXPECT_EQ(test::read_file_bytes(box / name), vault_bytes) << name;
      }
    }
    EXPECT_GE(names_of_vault, 1);
    EXPECT_EQ(links, static_cast<nlink_t>(names_of_vault));
  }
}

TEST(HostOutput, CommitReplacesOrRefusesAnExistingName) {
  TempDir dir;
  const auto folder = destination_holding_old_x(dir);
  struct Case {
    const char* name;
    bool commit;
    bool replace;
    bool succeeds;
    const char* left;  // x.txt afterwards
  };
  const Case cases[] = {
      {"dropped unfinished", false, true, false, "old"},
      {"exclusive", true, false, false, "old"},
      {"replacing", true, true, true, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto file = folder->create_file("x.txt");
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->write_at(byte_view("new"), 0));
      if (c.commit) {
        auto done = file->commit(c.replace);
        EXPECT_EQ(done.has_value(), c.succeeds);
        if (!done) {
          EXPECT_EQ(done.error().kind, IoErrorKind::AlreadyExists);
        }
      }
    }
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"x.txt"});  // nothing else left
    EXPECT_EQ(text_of(dir / "out" / "x.txt"), c.left);
  }
  auto fresh = folder->create_file("y.txt");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->commit(false));
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"x.txt", "y.txt"}));
}

TEST(HostOutput, ReplacingCommitFlushesTheNewDataBeforeTheRenameAndAFreeNameNone) {
  TempDir dir;
  const auto folder = destination_holding_old_x(dir);
  struct Case {
    const char* name;
    std::vector<std::string> seen;  // what x.txt held at each flush so far
  };
  // Over x.txt the one flush comes while x.txt is still the old file; y.txt is a free name.
  const Case cases[] = {{"x.txt", {"old"}}, {"y.txt", {"old"}}};
  WatchedFlushes watch(dir / "out" / "x.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(commit_new(*folder, c.name, true));
    EXPECT_EQ(watch.seen(), c.seen);
    EXPECT_EQ(text_of(dir / "out" / c.name), "new");
  }
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"x.txt", "y.txt"}));
}

// Where no call takes a name only when it is free, a finished file still gets its name by a
// plain rename: flushed first when it replaces a file, refused over an existing name without
// leave to replace, and leaving no temporary name behind either way.
TEST(HostOutput, WithoutExclusiveCallsCommitFallsBackToAPlainRename) {
  TempDir dir;
  const auto folder = destination_holding_old_x(dir);
  struct Case {
    const char* name;
    bool replace;
    bool succeeds;
    std::vector<std::string> seen;  // what x.txt held at each flush so far
  };
  const Case cases[] = {
      {"x.txt", false, false, {}},
      {"y.txt", false, true, {}},
      {"z.txt", true, true, {}},
      {"x.txt", true, true, {"old"}},
  };
  WatchedFlushes watch(dir / "out" / "x.txt");
  ExclusiveCallsRefused refused;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.replace ? " replacing" : " exclusive"));
    const std::string before = fs::exists(dir / "out" / c.name) ? text_of(dir / "out" / c.name) : "";
    auto done = commit_new(*folder, c.name, c.replace);
    ASSERT_EQ(done.has_value(), c.succeeds);
    if (!done) {
      EXPECT_EQ(done.error().kind, IoErrorKind::AlreadyExists);
    }
    EXPECT_EQ(text_of(dir / "out" / c.name), c.succeeds ? "new" : before);
    EXPECT_EQ(watch.seen(), c.seen);
  }
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"x.txt", "y.txt", "z.txt"}));
  EXPECT_GT(refused.refusals(), 0);
}

// The same through a whole export: a folder exported twice, the second pass replacing the files
// of the first, as on any other destination.
TEST(HostOutput, FolderExportWorksWithoutExclusiveCalls) {
  TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
  test::write_file(dir / "src" / "a.bin", test::pattern(CHUNK_SIZE + 3));
  test::write_file(dir / "src" / "sub" / "b.txt", test::pattern(10, 2));
  ASSERT_TRUE(ensure_folder_path(vault, "box"));
  ASSERT_TRUE(import_sources(vault, {(dir / "src" / "a.bin").string(), (dir / "src" / "sub").string()}, "box"));

  ExclusiveCallsRefused refused;
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    auto exported = export_selection(vault, {"box"}, (dir / "out").string());
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(*exported, 2u);
    EXPECT_EQ(test::read_file_bytes(dir / "out" / "box" / "a.bin"), test::pattern(CHUNK_SIZE + 3));
    EXPECT_EQ(test::read_file_bytes(dir / "out" / "box" / "b.txt"), test::pattern(10, 2));
    EXPECT_EQ(names_in(dir / "out" / "box"), (std::vector<std::string>{"a.bin", "b.txt"}));
  }
  EXPECT_GT(refused.refusals(), 0);
}

}  // namespace
}  // namespace vyre
