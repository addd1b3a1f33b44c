// POSIX: the path is resolved once; the file it leads to is opened relative to a descriptor of
// its folder and locked with flock on its own open file description; deletion compares the
// folder entry's device and inode with the held descriptor's just before unlinking that entry.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/deletable_file.hpp"

namespace vyre {
namespace {

IoError last_error() { return IoError::from_os(errno); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class ReadOnlyFile final : public File {
 public:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}

  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buffer,
                                              std::uint64_t offset) const override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }
  std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t>, std::uint64_t) override {
    return std::unexpected(IoError::from_os(EBADF));
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::expected<void, IoError> set_length(std::uint64_t) override {
    return std::unexpected(IoError::from_os(EBADF));
  }
  std::expected<std::uint64_t, IoError> length() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(st.st_size);
  }
  std::expected<void, IoError> try_lock_exclusive() override {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;  // owned by PosixDeletableFile
};

// A symbolic link the user named the file by, removed after the file so that it is not left
// pointing at nothing. Identified by its device, inode and text, so that a different link put
// in its place since (and anything else there) is left alone.
struct NamedLink {
  Fd dir;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string text;
};

// The text of the link `name` in `dir`; nullopt when it is not a link or cannot be read.
std::optional<std::string> link_text(int dir, const std::string& name, const struct stat& info) {
  if (!S_ISLNK(info.st_mode)) return std::nullopt;
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

bool same_link(const NamedLink& link) {
  struct stat now {};
  if (::fstatat(link.dir.get(), link.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return now.st_dev == link.dev && now.st_ino == link.ino &&
         link_text(link.dir.get(), link.name, now) == link.text;
}

class PosixDeletableFile final : public DeletableFile {
 public:
  PosixDeletableFile(int dir, int fd, std::string name, std::unique_ptr<NamedLink> link)
      : dir_(dir), fd_(fd), name_(std::move(name)), link_(std::move(link)), file_(fd) {}

  const File& file() const override { return file_; }

  std::expected<void, IoError> remove() override {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_.get(), &held) != 0) return std::unexpected(last_error());
    if (::fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(last_error());
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino)
      return std::unexpected(IoError{IoErrorKind::Other, std::nullopt,
                                     "路径已不指向校验过的容器文件，未删除"});
    if (::unlinkat(dir_.get(), name_.c_str(), 0) != 0) return std::unexpected(last_error());
    // The file is gone either way; a link that cannot be removed only stays behind.
    if (link_ && same_link(*link_)) (void)::unlinkat(link_->dir.get(), link_->name.c_str(), 0);
    return {};
  }

 private:
  Fd dir_;
  Fd fd_;
  std::string name_;
  std::unique_ptr<NamedLink> link_;
  ReadOnlyFile file_;
};

// The link at `path` itself, when `path` names one.
std::unique_ptr<NamedLink> named_link(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return nullptr;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return nullptr;
  auto link = std::make_unique<NamedLink>();
  link->dir.reset(dir);
  struct stat info {};
  if (::fstatat(link->dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  auto text = link_text(link->dir.get(), name, info);
  if (!text) return nullptr;
  link->name = name;
  link->dev = info.st_dev;
  link->ino = info.st_ino;
  link->text = std::move(*text);
  return link;
}

}  // namespace

std::expected<std::unique_ptr<DeletableFile>, IoError> open_for_deletion(
    const std::filesystem::path& path) {
  // The path is resolved once, links included; everything after works on the file it led to:
  // its folder is held, and its name there is opened without following anything again.
  std::unique_ptr<NamedLink> link = named_link(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_error());
  const std::filesystem::path real(resolved.get());
  std::filesystem::path folder = real.parent_path();
  if (folder.empty()) folder = "/";
  const std::string name = real.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(IoError::from_os(EISDIR));

  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(last_error());
  Fd dir_guard(dir);
  // Not blocking on a pipe; anything but a regular file is refused below.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  Fd fd_guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_os(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::from_os(EINVAL));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());

  std::unique_ptr<DeletableFile> held = std::make_unique<PosixDeletableFile>(
      dir_guard.release(), fd_guard.release(), name, std::move(link));
  return held;
}

}  // namespace vyre

#endif  // !_WIN32
