// POSIX: folders are held as descriptors and every name is resolved relative to one of them by
// the *at calls, never through a link. A new file is made without a name (O_TMPFILE) and linked
// in once complete; file systems that refuse that get a hidden temporary name instead, moved to
// its name exclusively where the file system can, by a plain rename where it cannot.
#ifndef _WIN32

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "core/platform/host_output.hpp"
#include "core/random.hpp"

namespace vyre {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

mode_t file_mode(bool owner_only) { return owner_only ? 0600 : 0666; }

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

// The refusal of the kept file that `name` in `folder` is, or nothing. A name that cannot be
// asked is left to the rename, which then fails as well.
std::optional<IoError> kept_at(int folder, const char* name, std::span<const KeptFile> kept) {
  if (kept.empty()) return std::nullopt;
  const std::optional<HostFileId> id = id_at(folder, name);
  const auto found = id ? std::ranges::find(kept, *id, &KeptFile::id) : kept.end();
  if (found == kept.end()) return std::nullopt;
  return IoError{IoErrorKind::Other, std::nullopt, std::string(found->refusal)};
}

struct ExchangeOutcome {
  enum Result { Done, Refused, Unsupported } result = Unsupported;
  std::optional<IoError> refusal;  // why a kept file was not replaced
  int error = 0;                   // the system's error when neither done nor refused
  bool temp_holds_ours = true;     // whether the temporary name holds the new file afterwards
};

// The check before it and a rename are two steps: a kept file renamed onto the name in between
// would lose its last name to the rename. An exchange unlinks nothing: what it moved out is looked
// at under the temporary name, and a kept file or a folder is swapped back. On success the
// replaced file is removed from the temporary name.
ExchangeOutcome exchange_unless_kept(int dir, const char* temp, const char* name, std::span<const KeptFile> kept) {
  ExchangeOutcome outcome;
  if (::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) {
    const int error = errno;
    // No exchange on this file system, or nothing at the name any more: a plain rename then.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOENT) return outcome;
    outcome.result = ExchangeOutcome::Refused;
    outcome.error = error;
    return outcome;
  }
  struct stat moved_out {};
  const bool looked = ::fstatat(dir, temp, &moved_out, AT_SYMLINK_NOFOLLOW) == 0;
  outcome.refusal = kept_at(dir, temp, kept);
  if (looked && !outcome.refusal && !S_ISDIR(moved_out.st_mode)) {
    ::unlinkat(dir, temp, 0);
    outcome.result = ExchangeOutcome::Done;
    return outcome;
  }
  outcome.result = ExchangeOutcome::Refused;
  if (::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) {
    outcome.error = errno;
    outcome.refusal.reset();
    outcome.temp_holds_ours = false;  // the file moved out keeps the temporary name
    return outcome;
  }
  // Swapped back; a kept file that reached the temporary name meanwhile is never unlinked.
  outcome.temp_holds_ours = !kept_at(dir, temp, kept).has_value();
  if (!outcome.refusal) outcome.error = looked ? EISDIR : EIO;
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
  const int dir = ::fcntl(static_cast<int>(folder), F_DUPFD_CLOEXEC, 0);
  if (dir < 0) return os_error(errno);
#ifdef O_TMPFILE
  const int unnamed = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, file_mode(owner_only));
  if (unnamed >= 0) return HostFileWriter(dir, unnamed, name, {});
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
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            file_mode(owner_only));
    if (fd >= 0) return HostFileWriter(dir, fd, name, std::move(temp));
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
      committed_(std::exchange(other.committed_, true)) {}

HostFileWriter::~HostFileWriter() {
  discard();
  if (folder_ >= 0) ::close(static_cast<int>(folder_));
}

void HostFileWriter::discard() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
  // An unnamed file vanishes with its descriptor; a named one is removed here.
  if (!committed_ && !temp_.empty()) ::unlinkat(static_cast<int>(folder_), temp_.c_str(), 0);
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
  // A free name is taken exclusively and without a flush: it had nothing to lose, and a plain
  // copy makes no flush either.
  int error = temp_.empty() ? link_unnamed(fd, dir, name_.c_str())
                            : move_exclusively(dir, temp_.c_str(), name_.c_str());
  if (error == 0) {
    committed_ = true;
    if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0) {
      error = errno;
      ::unlinkat(dir, name_.c_str(), 0);  // the name made a moment ago, for content not all written
      return os_error(error);
    }
    return {};
  }
  bool name_held = error == EEXIST;
  if (!temp_.empty() && lacks_exclusive_move(error)) {
    // Nothing here takes a name only when it is free, so the name is looked at and the rename
    // below takes it: a name that appears between the two is replaced, as a plain copy would.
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
    // A temporary name first, so that the rename below replaces the target in one step.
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
  if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0) {
    error = errno;
    discard();
    return os_error(error);
  }
  // Asked of the name at the last moment, in the held folder: the open vault may have been
  // renamed to it since the export began.
  if (auto refused = kept_at(dir, name_.c_str(), kept)) {
    discard();
    return std::unexpected(std::move(*refused));
  }
  if (!kept.empty()) {
    ExchangeOutcome outcome = exchange_unless_kept(dir, temp_.c_str(), name_.c_str(), kept);
    if (outcome.result != ExchangeOutcome::Unsupported) {
      // What the temporary name holds now is removed only when it is this export's own file.
      if (outcome.result == ExchangeOutcome::Done || !outcome.temp_holds_ours) committed_ = true;
      discard();
      if (outcome.result == ExchangeOutcome::Done) return {};
      if (outcome.refusal) return std::unexpected(std::move(*outcome.refusal));
      return os_error(outcome.error);
    }
  }
  if (::renameat(dir, temp_.c_str(), dir, name_.c_str()) != 0) {
    error = errno;
    discard();
    return os_error(error);
  }
  committed_ = true;
  return {};
}


}  // namespace vyre

#endif  // _WIN32
