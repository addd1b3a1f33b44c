// POSIX: folders are held as descriptors and every name is resolved relative to one of them by
// the *at calls, never through a link. A new file is made without a name (O_TMPFILE) and linked
// in once complete; file systems that refuse that get a hidden temporary name instead, moved to
// its name exclusively where the file system can, by a plain rename where it cannot. A file
// that replaces another has a temporary name only from just before the exchange of the two
// names until the replaced one is removed, and is open to its owner alone until it is named.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "core/platform/host_output.hpp"
#include "core/platform/host_text.hpp"
#include "core/random.hpp"

namespace vyre {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;


std::unexpected<IoError> os_error(int code) { return std::unexpected(IoError::from_os(code)); }

bool single_component(const std::filesystem::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// Of one length whatever the final name, so every name the file system takes can be exported.
std::string new_temp_name() {
  char name[32];
  std::snprintf(name, sizeof name, ".vyre-%016llx.part", static_cast<unsigned long long>(random_u64()));
  return name;
}

// Gives an unnamed file its first name; 0 or the error. The /proc form needs no privilege; the
// empty-path form serves where /proc is not mounted and the kernel allows it.
int link_unnamed(int fd, int folder, const char* name) {
  char self[48];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error == EEXIST) return error;
  if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
  return error;
}

// Moves a named file to a name that must be free; 0 or the error (EEXIST when it is taken).
int move_exclusively(int folder, const char* from, const char* to) {
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (::linkat(folder, from, folder, to, 0) != 0) return errno;
  ::unlinkat(folder, from, 0);
  return 0;
}

// The answers of a hard link on a file system that has none (FAT, exFAT, many FUSE mounts):
// neither exclusive move is there, so the name can only be taken by a plain rename.
bool lacks_exclusive_move(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

// The identity of what is at `name` in `folder`, a link as itself.
std::optional<HostFileId> id_at(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return HostFileId{static_cast<std::uint64_t>(info.st_dev), 0, static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<HostFileId> id_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return HostFileId{static_cast<std::uint64_t>(info.st_dev), 0, static_cast<std::uint64_t>(info.st_ino)};
}

IoError refusal_error(std::string_view refusal) { return IoError{IoErrorKind::Other, std::nullopt, std::string(refusal)}; }

// The refusal of the kept file that `name` in `folder` is, or nothing. A name that cannot be
// asked is left to the rename, which then fails as well.
std::optional<IoError> kept_at(int folder, const char* name, std::span<const KeptFile> kept) {
  if (kept.empty()) return std::nullopt;
  const std::optional<HostFileId> id = id_at(folder, name);
  if (!id) return std::nullopt;
  for (const KeptFile& file : kept) {
    if (file.name.empty() && file.id == *id) return refusal_error(file.refusal);
  }
  return std::nullopt;
}

// The refusal of a kept name that `name` in `folder` is, whether a file is there or not.
std::optional<IoError> kept_name_at(int folder, const std::filesystem::path& name, std::span<const KeptFile> kept) {
  std::optional<HostFileId> folder_id;
  for (const KeptFile& file : kept) {
    if (file.name.empty() || file.name != name.native()) continue;
    if (!folder_id) folder_id = id_of(folder);
    if (folder_id == file.id) return refusal_error(file.refusal);
  }
  return std::nullopt;
}

// The temporary names this writer gives: ".vyre-", sixteen lower-case hex digits, ".part".
bool temp_name_of_ours(std::string_view name) {
  constexpr std::string_view prefix = ".vyre-";
  constexpr std::string_view suffix = ".part";
  if (name.size() != prefix.size() + 16 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  return std::ranges::all_of(name.substr(prefix.size(), 16),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the regular file `name` in `folder` begins as a vault does. A kill while a kept file
// that another program had moved onto a target was being put back leaves that file under our
// temporary name; the kept file that matters most, a vault, is never taken for our leftover.
bool starts_as_vault(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return true;  // unreadable: not ours to judge, so it stays
  struct stat info {};
  char start[4] = {};
  const bool vault = ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                     (::pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
                      std::memcmp(start, "VYRE", sizeof start) == 0);
  ::close(fd);
  return vault;
}

// Removes the temporary files that killed exports left in `folder`. Every writer holds a shared
// lock on its folder from its creation to its end, so only when none does is every temporary
// name here a leftover; anything but a regular file of this user under exactly our pattern stays,
// and so does a vault (see starts_as_vault).
void remove_stale_temps(int folder) {
  const int held = ::openat(folder, ".", kFolderFlags);
  if (held < 0) return;
  if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
    ::close(held);
    return;
  }
  DIR* listing = ::fdopendir(held);  // owns `held` from here; closing it releases the lock
  if (listing == nullptr) {
    ::close(held);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (!temp_name_of_ours(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid() && !starts_as_vault(folder, entry->d_name)) {
      ::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

// The mode a new file would get from the process's umask; read once, since the program never
// changes its umask.
mode_t shared_file_mode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          mask = static_cast<mode_t>(value);
          break;
        }
      }
      std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// A name found free is taken this many times at most before the commit gives up; each round is
// lost only to another program that fills and frees the name in between.
constexpr int kNameRounds = 8;

// What a replacing commit met at the name.
enum class Exchange { Done, NameFree, Unsupported, Refused };

struct ExchangeOutcome {
  Exchange result = Exchange::Unsupported;
  std::optional<IoError> error;  // why it was refused or failed
};

// The name that `file` has in `folder`, if any.
std::optional<std::string> name_in_folder(int folder, HostFileId file) {
  const int listed = ::openat(folder, ".", kFolderFlags);
  if (listed < 0) return std::nullopt;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return std::nullopt;
  }
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    if (static_cast<std::uint64_t>(entry->d_ino) == file.number && id_at(folder, entry->d_name) == file) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

// Undoes an exchange: the file it took out of `name`, now under `temp`, takes back the place of
// our new file (`ours`). That is `name` unless another program has moved ours on meanwhile, as it
// meant to move the file it had put there; with ours gone from the folder, the file takes `name`
// again only while it is free. Whatever cannot go back is moved off our temporary name (where
// nothing would look for it) and named in the error. `fd` is our file's descriptor.
std::optional<IoError> put_back(int dir, const std::string& temp, const std::string& name, HostFileId ours, int fd) {
  // Each round is lost only to a program that moves our file again in between; one that keeps
  // moving it is met again at the name it was last seen under before the folder is listed.
  std::optional<std::string> last_place;
  for (int round = 0; round < 4096; ++round) {
    const std::optional<HostFileId> moved = id_at(dir, temp.c_str());
    if (!moved) return std::nullopt;  // moved on from there by someone else
    const std::optional<HostFileId> at_name = id_at(dir, name.c_str());
    if (at_name == moved) {
      // The same file has the name again (another link of it): this name is one too many.
      ::unlinkat(dir, temp.c_str(), 0);
      return std::nullopt;
    }
    std::optional<std::string> place;
    if (at_name == ours) {
      place = name;
    } else if (last_place && id_at(dir, last_place->c_str()) == ours) {
      place = last_place;
    } else {
      place = name_in_folder(dir, ours);
    }
    if (place) {
      last_place = place;
      if (::renameat2(dir, temp.c_str(), dir, place->c_str(), RENAME_EXCHANGE) == 0) {
        const std::optional<HostFileId> back = id_at(dir, temp.c_str());
        if (back == ours) {
          ::unlinkat(dir, temp.c_str(), 0);
          return std::nullopt;
        }
        // Another link of the moved file had reached that name in between: it is back under its
        // name, and the next round drops the name we gave it.
        if (back == moved) continue;
        break;  // another file had reached that name
      }
      if (errno != ENOENT) break;
      continue;  // ours moved on again
    }
    // A listing may miss a name that moves while it is read: ours is gone only with no link left.
    struct stat own {};
    if (::fstat(fd, &own) != 0 || own.st_nlink != 0) continue;
    if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    if (errno != EEXIST) break;
  }
  // Off the temporary pattern, so no later export takes it for a leftover of its own.
  std::string aside = temp.substr(0, temp.size() - 5) + ".kept";
  if (::renameat2(dir, temp.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) != 0) aside = temp;
  return IoError{IoErrorKind::Other, std::nullopt,
                 std::string(MOVED_FILE_NOT_RETURNED) + "：" + host_text(name) + " 现在名为 " + host_text(aside)};
}

// The check before it and a rename are two steps: a kept file renamed onto the name in between
// would lose its last name to the rename. An exchange unlinks nothing: what it moved out is looked
// at under the temporary name, and a kept file or a folder is put back. On success the replaced
// file is removed from the temporary name.
ExchangeOutcome exchange_unless_kept(int dir, const std::string& temp, const std::string& name,
                                     std::span<const KeptFile> kept, HostFileId ours, int fd) {
  ExchangeOutcome outcome;
  if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) return outcome;
    if (error == ENOENT && id_at(dir, temp.c_str()) == ours) {
      outcome.result = Exchange::NameFree;
      return outcome;
    }
    outcome.result = Exchange::Refused;
    outcome.error = IoError::from_os(error);
    return outcome;
  }
  struct stat moved_out {};
  const bool looked = ::fstatat(dir, temp.c_str(), &moved_out, AT_SYMLINK_NOFOLLOW) == 0;
  std::optional<IoError> refusal = kept_at(dir, temp.c_str(), kept);
  if (looked && !refusal && !S_ISDIR(moved_out.st_mode)) {
    ::unlinkat(dir, temp.c_str(), 0);
    outcome.result = Exchange::Done;
    return outcome;
  }
  outcome.result = Exchange::Refused;
  if (auto lost = put_back(dir, temp, name, ours, fd)) {
    outcome.error = std::move(lost);
  } else if (refusal) {
    outcome.error = std::move(refusal);
  } else {
    outcome.error = IoError::from_os(looked ? EISDIR : EIO);
  }
  return outcome;
}

}  // namespace

class NativeHostFolder final : public HostFolder {
 public:
  NativeHostFolder(int fd, bool owner_only) : fd_(fd), owner_only_(owner_only) {}
  NativeHostFolder(const NativeHostFolder&) = delete;
  NativeHostFolder& operator=(const NativeHostFolder&) = delete;
  ~NativeHostFolder() override { ::close(fd_); }

  std::expected<void, IoError> make_folder(const std::filesystem::path& name) override {
    if (!single_component(name)) return os_error(EINVAL);
    if (::mkdirat(fd_, name.c_str(), 0777) == 0) return {};
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode)) {
      return {};
    }
    return os_error(error);
  }

  std::expected<std::unique_ptr<HostFolder>, IoError> open_folder(const std::filesystem::path& name) override {
    if (!single_component(name)) return os_error(EINVAL);
    const int fd = ::openat(fd_, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) return os_error(errno);
    return std::make_unique<NativeHostFolder>(fd, owner_only_);
  }

  std::expected<HostFileWriter, IoError> create_file(const std::filesystem::path& name) override {
    if (!single_component(name)) return os_error(EINVAL);
    if (!swept_) {
      swept_ = true;
      remove_stale_temps(fd_);
    }
    return HostFileWriter::create(fd_, name, owner_only_);
  }

  bool name_taken(const std::filesystem::path& name) override {
    struct stat info {};
    return single_component(name) && ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }

  std::optional<HostFileId> file_id(const std::filesystem::path& name) override {
    if (!single_component(name)) return std::nullopt;
    return id_at(fd_, name.c_str());
  }

 private:
  int fd_;
  bool owner_only_;
  bool swept_ = false;
};

namespace {

class NativeHostOutput final : public HostOutput {
 public:
  explicit NativeHostOutput(bool owner_only) : owner_only_(owner_only) {}

  std::expected<std::unique_ptr<HostFolder>, IoError> open_destination(
      const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return os_error(ec.value());
    // The user chose this path, links along it included; everything below it is ours to check.
    const int fd = ::open(path.c_str(), kFolderFlags);
    if (fd < 0) return os_error(errno);
    return std::make_unique<NativeHostFolder>(fd, owner_only_);
  }

 private:
  bool owner_only_;
};

}  // namespace

HostOutput& native_host_output() {
  static NativeHostOutput output(false);
  return output;
}

HostOutput& private_host_output() {
  static NativeHostOutput output(true);
  return output;
}

std::expected<HostFileWriter, IoError> HostFileWriter::create(std::intptr_t folder,
                                                              const std::filesystem::path& name,
                                                              bool owner_only) {
  // A description of its own, so that its lock tells others that a file of ours is being made
  // here (see remove_stale_temps); a folder that is locked at this instant is written all the same.
  const int dir = ::openat(static_cast<int>(folder), ".", kFolderFlags);
  if (dir < 0) return os_error(errno);
  ::flock(dir, LOCK_SH | LOCK_NB);
  const mode_t mode = owner_only ? 0600 : shared_file_mode();
  // Owner-only until it has its name: a temporary name that outlives a kill shows nobody else
  // its content.
  auto made = [&](int fd, std::string temp) {
    HostFileWriter writer(dir, fd, name, std::move(temp));
    writer.mode_ = mode;
    return writer;
  };
#ifdef O_TMPFILE
  const int unnamed = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) return made(unnamed, {});
  // Kernels and file systems without unnamed files say so with one of these.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    const int error = errno;
    ::close(dir);
    return os_error(error);
  }
#endif
  for (int attempt = 0;; ++attempt) {
    std::string temp = new_temp_name();
    // Exclusive and without following a link: nobody can aim this write somewhere else.
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return made(fd, std::move(temp));
    if (errno != EEXIST || attempt == 8) {
      const int error = errno;
      ::close(dir);
      return os_error(error);
    }
  }
}

HostFileWriter::HostFileWriter(std::intptr_t folder, std::intptr_t handle, std::filesystem::path name,
                               std::filesystem::path temp)
    : folder_(folder), handle_(handle), name_(std::move(name)), temp_(std::move(temp)) {}

HostFileWriter::HostFileWriter(HostFileWriter&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      handle_(std::exchange(other.handle_, -1)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      committed_(std::exchange(other.committed_, true)),
      mode_(other.mode_) {}

HostFileWriter::~HostFileWriter() {
  discard();
  if (folder_ >= 0) ::close(static_cast<int>(folder_));
}

void HostFileWriter::discard() {
  // An unnamed file vanishes with its descriptor; a named one is removed here, while the
  // temporary name still holds it (another program may have moved something else there).
  if (!committed_ && !temp_.empty() && handle_ >= 0) {
    const std::optional<HostFileId> ours = id_of(static_cast<int>(handle_));
    if (ours && id_at(static_cast<int>(folder_), temp_.c_str()) == ours) {
      ::unlinkat(static_cast<int>(folder_), temp_.c_str(), 0);
    }
  }
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
  committed_ = true;
}

std::expected<void, IoError> HostFileWriter::write_at(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t offset) const {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, IoError> HostFileWriter::commit(bool replace_existing, std::span<const KeptFile> kept) {
  const int dir = static_cast<int>(folder_);
  const int fd = static_cast<int>(handle_);
  if (auto refused = kept_name_at(dir, name_, kept)) {
    discard();
    return std::unexpected(std::move(*refused));
  }
  // Named at last: the file takes its own mode (a file system without modes keeps its own), and
  // its descriptor closes, which may still report a write that failed.
  auto named = [&]() -> std::expected<void, IoError> {
    committed_ = true;
    ::fchmod(fd, mode_);
    if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0) return os_error(errno);
    return {};
  };
  // A free name is taken exclusively and without a flush: it had nothing to lose, and a plain
  // copy makes no flush either.
  int error = temp_.empty() ? link_unnamed(fd, dir, name_.c_str())
                            : move_exclusively(dir, temp_.c_str(), name_.c_str());
  if (error == 0) {
    auto done = named();
    if (!done) ::unlinkat(dir, name_.c_str(), 0);  // the name made a moment ago, for content not all written
    return done;
  }
  bool name_held = error == EEXIST;
  bool exclusive = true;
  if (!temp_.empty() && lacks_exclusive_move(error)) {
    // Nothing here takes a name only when it is free, so the name is looked at and the rename
    // below takes it: a name that appears between the two is replaced, as a plain copy would.
    exclusive = false;
    name_held = id_at(dir, name_.c_str()).has_value();
    error = name_held ? EEXIST : 0;
  }
  if (error != 0 && (error != EEXIST || !replace_existing)) {
    discard();
    return os_error(error);
  }
  // The name holds a file. Without this flush a power cut could leave the rename on disk but not
  // the data, and both the old content and the new would be lost.
  if (name_held && ::fdatasync(fd) != 0) {
    error = errno;
    discard();
    return os_error(error);
  }
  if (temp_.empty()) {
    // A temporary name only now, so that the rename below replaces the target in one step; it
    // holds the file until the rename, and the file it replaces until that is removed.
    for (int attempt = 0;; ++attempt) {
      std::string temp = new_temp_name();
      error = link_unnamed(fd, dir, temp.c_str());
      if (error == 0) {
        temp_ = std::move(temp);
        break;
      }
      if (error != EEXIST || attempt == 8) {
        discard();
        return os_error(error);
      }
    }
  }
  const std::optional<HostFileId> ours = id_of(fd);
  if (exclusive && !kept.empty() && ours) {
    for (int round = 0; round < kNameRounds; ++round) {
      // Asked of the name at the last moment, in the held folder: the open vault may have been
      // renamed to it since the export began.
      if (auto refused = kept_at(dir, name_.c_str(), kept)) {
        discard();
        return std::unexpected(std::move(*refused));
      }
      ExchangeOutcome outcome = exchange_unless_kept(dir, temp_.native(), name_.native(), kept, *ours, fd);
      if (outcome.result == Exchange::Done) return named();
      if (outcome.result == Exchange::Refused) {
        discard();  // removes the temporary name only while it still holds this new file
        return std::unexpected(std::move(*outcome.error));
      }
      if (outcome.result == Exchange::Unsupported) break;
      // The name was freed meanwhile: taken only while it stays free, never over what came back.
      error = move_exclusively(dir, temp_.c_str(), name_.c_str());
      if (error == 0) return named();
      if (lacks_exclusive_move(error)) break;
      if (error != EEXIST) {
        discard();
        return os_error(error);
      }
      if (round + 1 == kNameRounds) {
        discard();
        return os_error(error);
      }
    }
  }
  // No exchange here (or nothing to keep): the check and the rename are two steps.
  if (auto refused = kept_at(dir, name_.c_str(), kept)) {
    discard();
    return std::unexpected(std::move(*refused));
  }
  if (::renameat(dir, temp_.c_str(), dir, name_.c_str()) != 0) {
    error = errno;
    discard();
    return os_error(error);
  }
  return named();
}

}  // namespace vyre

#endif  // _WIN32
