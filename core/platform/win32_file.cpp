// The Win32 file layer: positional reads and writes (positional_io_win32.hpp), LockFileEx
// over the whole file, FlushFileBuffers (also on a thread of its own for the write-back hint),
// SetFileInformationByHandle for the end of file; new files are sparse.
#ifdef _WIN32

#include <windows.h>
#include <winioctl.h>

#include <condition_variable>
#include <memory>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/platform/file.hpp"
#include "core/platform/host_text.hpp"
#include "core/platform/positional_io_win32.hpp"

namespace vyre {
namespace {

IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

// Windows has no call that only starts sending a range to storage (Linux's sync_file_range), so
// the write-back hint flushes the file on this thread while the writer goes on: the flush that
// commits a long import then finds little left instead of the whole file. Requests made while
// a flush runs are served by one more flush; failures are left to the committing flush.
class BackgroundFlush {
 public:
  explicit BackgroundFlush(HANDLE h) : h_(h), thread_([this] { run(); }) {}
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;
  // Waits for a flush under way, skips one only asked for.
  ~BackgroundFlush() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    asked_.notify_one();
    thread_.join();
  }

  // Never waits for the flush.
  void request() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = !wanted_;
      wanted_ = true;
    }
    if (wake) asked_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      asked_.wait(lock, [this] { return closing_ || wanted_; });
      if (closing_) return;
      wanted_ = false;
      lock.unlock();
      (void)FlushFileBuffers(h_);
      lock.lock();
    }
  }

  HANDLE h_;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool wanted_ = false;
  bool closing_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

class Win32File final : public File {
 public:
  explicit Win32File(HANDLE h) : h_(h) {}
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;
  ~Win32File() override {
    background_flush_.reset();  // before the handle it flushes goes
    CloseHandle(h_);            // also releases the LockFileEx lock
  }

  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buffer,
                                              std::uint64_t offset) const override {
    return read_at_offset(h_, buffer, offset);
  }

  std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t> bytes,
                                               std::uint64_t offset) override {
    return write_at_offset(h_, bytes, offset);
  }

  std::expected<void, IoError> flush() override {
    if (!FlushFileBuffers(h_)) return std::unexpected(last_error());
    return {};
  }

  void start_writeback(std::uint64_t /*offset*/, std::uint64_t length) override {
    // A flush covers the whole file and, on Windows, the disk's own cache: the short tail of a
    // small import is left to the committing flush rather than flushed twice.
    constexpr std::uint64_t kShortestRun = 4ull << 20;
    if (length < kShortestRun) return;
    if (!background_flush_) {
      try {
        background_flush_ = std::make_unique<BackgroundFlush>(h_);
      } catch (const std::system_error&) {
        return;  // no thread: the committing flush does it all, as without the hint
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    background_flush_->request();
  }

  std::expected<void, IoError> set_length(std::uint64_t length) override {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info))
      return std::unexpected(last_error());
    return {};
  }

  std::expected<std::uint64_t, IoError> length() const override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h_, &size)) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::optional<HostFileId> file_id() const override {
    return host_file_id_of(reinterpret_cast<std::intptr_t>(h_));
  }

  // A device or pipe is no disk file; a folder is one only by its attributes.
  std::optional<std::uint64_t> regular_file_size() const override {
    if (GetFileType(h_) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h_, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return std::nullopt;
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }

  std::expected<void, IoError> try_lock_exclusive() override {
    OVERLAPPED ov{};
    if (!LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &ov))
      return std::unexpected(last_error());
    return {};
  }

 private:
  HANDLE h_;
  std::unique_ptr<BackgroundFlush> background_flush_;
};

// A file open for writing (a vault) does not share delete access: renaming, replacing or deleting
// any of its names needs that access, so while it is open no other program can move it, put
// another file at one of its names or remove it, and a replacing rename of ours never meets it
// at the name it replaces. Readers and writers may still open it beside us; the exclusive lock
// keeps out a second holder. A file open only for reading (one being imported, a key file)
// shares everything, so its owner may still move it.
constexpr DWORD kWriterSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kReaderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Win32FileSystem final : public FileSystem {
 public:
  std::expected<std::unique_ptr<File>, IoError> open(const std::filesystem::path& path,
                                                     OpenMode mode) override {
    const bool writing = mode == OpenMode::ReadWrite;
    const DWORD access = writing ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    HANDLE h = CreateFileW(path.c_str(), access, writing ? kWriterSharing : kReaderSharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return std::make_unique<Win32File>(h);
  }

  std::expected<std::unique_ptr<File>, IoError> create_new(
      const std::filesystem::path& path) override {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kWriterSharing, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    // A vault is lengthened to its full size at once and its hidden reserve written first far
    // behind the rest; without sparseness NTFS would zero-fill everything before that write,
    // for minutes, under the open-vault lock. Where the file system has no sparse files
    // (FAT) the file is simply not sparse.
    DWORD returned = 0;
    ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    return std::make_unique<Win32File>(h);
  }

  std::expected<void, IoError> remove(const std::filesystem::path& path) override {
    if (!DeleteFileW(path.c_str())) return std::unexpected(last_error());
    return {};
  }

  bool exists(const std::filesystem::path& path) override {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

}  // namespace

FileSystem& native_file_system() {
  static Win32FileSystem fs;
  return fs;
}

// u8string() would throw on an unpaired surrogate; the host text shows it as U+FFFD.
std::string display_path(const std::filesystem::path& path) { return host_text(path); }

}  // namespace vyre

#endif  // _WIN32
