// A vault file held for destruction: opened for reading and exclusively locked, so that the
// bytes the password is checked against belong to the very file that is then deleted.
// One owner at a time; not for concurrent use.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "core/platform/file.hpp"
#include "core/vault_error.hpp"

namespace vyre {

class DeletableFile {
 public:
  virtual ~DeletableFile() = default;

  // The held file, for reading (writes are refused).
  virtual const File& file() const = 0;

  // Deletes the held file from the folder it was opened in. Refused when the name there no
  // longer leads to the held file (it was replaced after opening). Windows lifts nothing here:
  // the caller removes the delete protection first.
  virtual std::expected<void, IoError> remove() = 0;
};

// Opens an existing file for reading and takes the exclusive whole-file lock without waiting;
// a file another holder keeps locked (an open vault) is refused. A path that is a symbolic link
// is resolved once: the file it leads to is the one held and deleted, and the link itself is
// removed after the file (if it is still the same link), so it does not point at nothing.
std::expected<std::unique_ptr<DeletableFile>, IoError> open_for_deletion(
    const std::filesystem::path& path);

}  // namespace vyre
