// Windows: the file is opened for reading with no write sharing (nobody can change it while it
// is held) and locked with LockFileEx. Deletion first checks that the name still leads to the
// held file (same volume and file number), then reopens the same file object through the held
// handle (ReOpenFile) with delete access and marks it deleted with POSIX semantics, so the file
// deleted is the file whose header was checked. A symbolic link the path names is held as
// itself and deleted after the file.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "core/platform/deletable_file.hpp"
#include "core/platform/host_file_id.hpp"
#include "core/platform/positional_io_win32.hpp"

namespace vyre {
namespace {

IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

// The extended delete mark (Windows 10 1709 on). Not every SDK's headers declare it, so the
// class number, the record and its flags are spelled out here.
constexpr auto FILE_DISPOSITION_INFO_EX_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionInfoEx {
  DWORD Flags;
};
constexpr DWORD DISPOSITION_DELETE = 0x1;
constexpr DWORD DISPOSITION_POSIX_SEMANTICS = 0x2;
constexpr DWORD DISPOSITION_IGNORE_READONLY_ATTRIBUTE = 0x10;

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

class ReadOnlyFile final : public File {
 public:
  explicit ReadOnlyFile(HANDLE h) : h_(h) {}

  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buffer,
                                              std::uint64_t offset) const override {
    return read_at_offset(h_, buffer, offset);
  }
  std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t>, std::uint64_t) override {
    return std::unexpected(IoError::from_os(ERROR_ACCESS_DENIED));
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::expected<void, IoError> set_length(std::uint64_t) override {
    return std::unexpected(IoError::from_os(ERROR_ACCESS_DENIED));
  }
  std::expected<std::uint64_t, IoError> length() const override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h_, &size)) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
  }
  std::expected<void, IoError> try_lock_exclusive() override {
    OVERLAPPED ov{};
    if (!LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov))
      return std::unexpected(last_error());
    return {};
  }

 private:
  HANDLE h_;  // owned by Win32DeletableFile
};

// A file's identity: its volume and its 128-bit id there (the 64-bit index is not unique on ReFS).
std::optional<HostFileId> identity_of(HANDLE h) { return host_file_id_of(reinterpret_cast<std::intptr_t>(h)); }

// Whether `path` still leads to the held file. The mark that deletes goes through the handle
// and would take the held file whatever its name now is, but the caller asked for this name.
std::expected<void, IoError> name_leads_to(HANDLE held, const std::filesystem::path& path) {
  Handle named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (named.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  const auto identity = identity_of(held);
  if (!identity) return std::unexpected(last_error());
  if (identity_of(named.get()) != identity)
    return std::unexpected(IoError{IoErrorKind::Other, std::nullopt, "路径已不指向校验过的容器文件，未删除"});
  return {};
}

class Win32DeletableFile final : public DeletableFile {
 public:
  Win32DeletableFile(HANDLE h, HANDLE link, std::filesystem::path path)
      : handle_(h), link_(link), path_(std::move(path)), file_(h) {}

  const File& file() const override { return file_; }

  std::expected<void, IoError> remove() override {
    if (auto same = name_leads_to(handle_.get(), path_); !same) return same;
    Handle doomed(ReOpenFile(handle_.get(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
    if (doomed.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    DispositionInfoEx ex{};
    ex.Flags = DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS | DISPOSITION_IGNORE_READONLY_ATTRIBUTE;
    if (!SetFileInformationByHandle(doomed.get(), FILE_DISPOSITION_INFO_EX_CLASS, &ex, sizeof ex)) {
      const IoError first = last_error();
      // File systems without the extended form still take the classic delete-on-close mark.
      FILE_DISPOSITION_INFO classic{};
      classic.DeleteFile = TRUE;
      if (!SetFileInformationByHandle(doomed.get(), FileDispositionInfo, &classic, sizeof classic))
        return std::unexpected(first);
    }
    if (link_.get() != INVALID_HANDLE_VALUE) {
      // The file is gone either way; a link that cannot be removed only stays behind.
      FILE_DISPOSITION_INFO link_gone{};
      link_gone.DeleteFile = TRUE;
      (void)SetFileInformationByHandle(link_.get(), FileDispositionInfo, &link_gone, sizeof link_gone);
    }
    return {};
  }

 private:
  Handle handle_;
  Handle link_;  // the symbolic link the user named the file by, held as itself; or none
  std::filesystem::path path_;
  ReadOnlyFile file_;
};

// The symbolic link at `path` itself, held open for deletion, when `path` names one.
HANDLE named_link(const std::filesystem::path& path) {
  Handle link(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (link.get() == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &info, sizeof info) ||
      !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.ReparseTag != IO_REPARSE_TAG_SYMLINK) {
    return INVALID_HANDLE_VALUE;
  }
  return link.release();
}

}  // namespace

std::expected<std::unique_ptr<DeletableFile>, IoError> open_for_deletion(
    const std::filesystem::path& path) {
  Handle link(named_link(path));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  auto held = std::make_unique<Win32DeletableFile>(h, link.release(), path);
  OVERLAPPED ov{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov))
    return std::unexpected(last_error());
  return std::unique_ptr<DeletableFile>(std::move(held));
}

}  // namespace vyre

#endif  // _WIN32
