#ifndef _WIN32

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/platform/host_output.hpp"
#include "core/random.hpp"

namespace vyre {
namespace {

std::filesystem::path temp_name_for(const std::filesystem::path& target) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.part",
                static_cast<unsigned long long>(random_u64()));
  return target.parent_path() / ("." + target.filename().string() + suffix);
}

}  // namespace

std::expected<HostFileWriter, IoError> HostFileWriter::create(const std::filesystem::path& target) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = temp_name_for(target);
    // Exclusive and without following a link: nobody can aim this write somewhere else.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return HostFileWriter(std::move(temp), target, fd);
    if (errno != EEXIST || attempt == 8) return std::unexpected(IoError::from_os(errno));
  }
}

HostFileWriter::HostFileWriter(std::filesystem::path temp, std::filesystem::path target,
                               std::intptr_t handle)
    : temp_(std::move(temp)), target_(std::move(target)), handle_(handle) {}

HostFileWriter::HostFileWriter(HostFileWriter&& other) noexcept
    : temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      handle_(other.handle_),
      committed_(other.committed_) {
  other.handle_ = -1;
  other.committed_ = true;  // the moved-from object owns nothing to clean up
}

HostFileWriter::~HostFileWriter() { discard(); }

void HostFileWriter::discard() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (!committed_) {
    ::unlink(temp_.c_str());
    committed_ = true;
  }
}

std::expected<void, IoError> HostFileWriter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (n == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> HostFileWriter::write_at(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t offset) const {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (n == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, IoError> HostFileWriter::commit(bool replace_existing) {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0) {
    const int error = errno;
    discard();
    return std::unexpected(IoError::from_os(error));
  }
  int result = 0;
  if (replace_existing) {
    result = ::rename(temp_.c_str(), target_.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // File systems without RENAME_NOREPLACE: a hard link is just as exclusive.
      result = ::link(temp_.c_str(), target_.c_str());
      if (result == 0) ::unlink(temp_.c_str());
    }
  }
  if (result != 0) {
    const int error = errno;
    discard();
    return std::unexpected(IoError::from_os(error));
  }
  committed_ = true;
  return {};
}

std::expected<void, IoError> create_folder_nofollow(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return std::unexpected(IoError::from_os(error));
}

std::expected<void, IoError> create_folders_below(const std::filesystem::path& base,
                                                  const std::filesystem::path& relative) {
  std::filesystem::path at = base;
  for (const auto& part : relative) {
    at /= part;
    if (auto made = create_folder_nofollow(at); !made) return made;
  }
  return {};
}

std::expected<void, IoError> create_folder_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(IoError::from_os(ec.value()));
  return {};
}

bool host_name_taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace vyre

#endif  // _WIN32
