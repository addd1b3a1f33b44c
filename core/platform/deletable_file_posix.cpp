// POSIX: the file is opened relative to a descriptor of its folder and locked with flock on
// its own open file description; deletion compares the folder entry's device and inode with
// the held descriptor's just before unlinking that entry.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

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

class PosixDeletableFile final : public DeletableFile {
 public:
  PosixDeletableFile(int dir, int fd, std::string name)
      : dir_(dir), fd_(fd), name_(std::move(name)), file_(fd) {}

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
    return {};
  }

 private:
  Fd dir_;
  Fd fd_;
  std::string name_;
  ReadOnlyFile file_;
};

}  // namespace

std::expected<std::unique_ptr<DeletableFile>, IoError> open_for_deletion(
    const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(IoError::from_os(EISDIR));

  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(last_error());
  Fd dir_guard(dir);
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  Fd fd_guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_os(EISDIR));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());

  std::unique_ptr<DeletableFile> held =
      std::make_unique<PosixDeletableFile>(dir_guard.release(), fd_guard.release(), name);
  return held;
}

}  // namespace vyre

#endif  // !_WIN32
