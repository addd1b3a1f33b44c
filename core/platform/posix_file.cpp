// The POSIX file layer: pread/pwrite, flock on the open file description, fdatasync.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include "core/platform/file.hpp"

namespace vyre {
namespace {

IoError last_error() { return IoError::from_os(errno); }

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }  // also drops the flock

  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buffer,
                                              std::uint64_t offset) const override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    for (;;) {
      ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t> bytes,
                                               std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      return std::unexpected(IoError::from_os(EFBIG));
    for (;;) {
      ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      // Marked after the write returned, so a flush that clears the mark starts after it.
      dirty_.store(true, std::memory_order_release);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  std::expected<void, IoError> flush() override {
    // Nothing written since the last successful flush: the file is already on stable
    // storage, and an fdatasync would still cost a journal commit.
    if (!dirty_.exchange(false, std::memory_order_acq_rel)) return {};
    if (::fdatasync(fd_) != 0) {
      dirty_.store(true, std::memory_order_relaxed);
      return std::unexpected(last_error());
    }
    return {};
  }

  void start_writeback(std::uint64_t offset, std::uint64_t length) override {
#ifdef __linux__
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      return;
    // Failure only means the kernel writes the range back later, at the flush.
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
  }

  std::expected<void, IoError> set_length(std::uint64_t length) override {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      return std::unexpected(IoError::from_os(EFBIG));
    const int rc = ::ftruncate(fd_, static_cast<off_t>(length));
    dirty_.store(true, std::memory_order_release);
    if (rc != 0) return std::unexpected(last_error());
    return {};
  }

  std::expected<std::uint64_t, IoError> length() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::optional<HostFileId> file_id() const override { return host_file_id_of(fd_); }

  bool holds_regular_file() const override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }

  std::expected<void, IoError> try_lock_exclusive() override {
    // flock belongs to the open file description, so a second open() of the same file in
    // this process conflicts just like another process would (fcntl locks would not).
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;
  std::atomic<bool> dirty_{false};
};

class PosixFileSystem final : public FileSystem {
 public:
  std::expected<std::unique_ptr<File>, IoError> open(const std::filesystem::path& path,
                                                     OpenMode mode) override {
    // A reader opens without waiting: a pipe put where a file was expected cannot stall the
    // caller. Regular files ignore the flag.
    int flags = (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY | O_NONBLOCK) | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }

  std::expected<std::unique_ptr<File>, IoError> create_new(
      const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }

  std::expected<void, IoError> remove(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  bool exists(const std::filesystem::path& path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
};

}  // namespace

FileSystem& native_file_system() {
  static PosixFileSystem fs;
  return fs;
}

std::string display_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace vyre

#endif  // !_WIN32
