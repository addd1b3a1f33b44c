// HostFileId, which file on the host a name or a handle leads to, and how to ask it of a handle
// held open or of a path. Plain values; the functions are safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vyre {

// Two names or handles are one file exactly when these are equal: the device and inode number
// here; on Windows the volume serial number and the 128-bit file id (the 64-bit file index,
// widened, where the file system offers no 128-bit id). A file system that folds case or
// normalises names makes different names one file, which only this shows. A file keeps its
// identity while it is open, whatever names it is given or loses meanwhile.
struct HostFileId {
  std::uint64_t device = 0;
  std::uint64_t number_high = 0;  // the upper half of a 128-bit file id; 0 where numbers are 64-bit
  std::uint64_t number = 0;
  auto operator<=>(const HostFileId&) const = default;
};

// The identity of the file held open as `handle` (a descriptor here, a HANDLE on Windows);
// nothing when the system cannot tell.
std::optional<HostFileId> host_file_id_of(std::intptr_t handle);

// The identity of what `path` leads to, links followed; nothing when nothing is there or it
// cannot be asked.
std::optional<HostFileId> host_file_id_at(const std::filesystem::path& path);

}  // namespace vyre
