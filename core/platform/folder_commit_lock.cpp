#include "core/platform/folder_commit_lock.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vyre {
namespace {

// A fixed set of locks, a folder's identity choosing one: two folders that share a lock only
// wait for each other, and nothing grows with the folders ever written to.
constexpr std::size_t kLocks = 64;

std::mutex& lock_for(const std::optional<HostFileId>& folder) {
  static std::array<std::mutex, kLocks> locks;
  if (!folder) return locks[0];
  std::uint64_t mix = folder->device * 0x9E3779B97F4A7C15ull;
  mix ^= folder->number_high + 0xBF58476D1CE4E5B9ull + (mix << 6) + (mix >> 2);
  mix ^= folder->number + 0x94D049BB133111EBull + (mix << 6) + (mix >> 2);
  return locks[(mix ^ (mix >> 31)) % kLocks];
}

}  // namespace

FolderCommitLock::FolderCommitLock(const std::optional<HostFileId>& folder) : held_(lock_for(folder)) {}

}  // namespace vyre
