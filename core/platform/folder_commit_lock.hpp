// FolderCommitLock: this process's commits into one folder, one at a time. Windows has no
// exchange of two names, so a replacing commit frees the name for a moment while it moves the
// old file aside; two of our own commits meeting there would each take the other's freed name
// and strand a moved-aside file. Folders are told apart by their identity, whatever path or
// handle reached them. Other processes are not held back (their meetings stay bounded races).
// Thread-safety: safe from any thread; one holder per folder at a time, never two locks held.
#pragma once

#include <mutex>
#include <optional>

#include "core/platform/host_file_id.hpp"

namespace vyre {

class FolderCommitLock {
 public:
  // Waits until no other commit of this process holds `folder`; a folder whose identity is
  // unknown is held with every other such folder.
  explicit FolderCommitLock(const std::optional<HostFileId>& folder);
  FolderCommitLock(const FolderCommitLock&) = delete;
  FolderCommitLock& operator=(const FolderCommitLock&) = delete;

 private:
  std::unique_lock<std::mutex> held_;
};

}  // namespace vyre
