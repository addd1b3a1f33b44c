// POSIX: a file is its device and inode number, from fstat or stat.
#ifndef _WIN32

#include <sys/stat.h>

#include "core/platform/host_file_id.hpp"

namespace vyre {
namespace {

HostFileId id_of(const struct stat& info) {
  return HostFileId{static_cast<std::uint64_t>(info.st_dev), 0, static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<HostFileId> host_file_id_of(std::intptr_t handle) {
  struct stat info {};
  if (::fstat(static_cast<int>(handle), &info) != 0) return std::nullopt;
  return id_of(info);
}

std::optional<HostFileId> host_file_id_at(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return id_of(info);
}

}  // namespace vyre

#endif  // _WIN32
