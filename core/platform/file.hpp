// The file layer: every byte the container library reads or writes goes through File and
// FileSystem, so tests can put a fault-injecting implementation in place of the native one.
// Thread-safety: read_at may run on several threads at once on one File (positional reads);
// every other call needs exclusive use of the File. FileSystem calls are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/platform/host_file_id.hpp"
#include "core/vault_error.hpp"

namespace vyre {

class File {
 public:
  virtual ~File() = default;

  // One positional read; may return fewer bytes than asked, and 0 at or past the end.
  virtual std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const = 0;
  // One positional write; may write fewer bytes than given.
  virtual std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t> bytes,
                                                       std::uint64_t offset) = 0;
  // Everything written so far reaches stable storage.
  virtual std::expected<void, IoError> flush() = 0;
  // Sets the end of the file; new bytes read as zero.
  virtual std::expected<void, IoError> set_length(std::uint64_t length) = 0;
  virtual std::expected<std::uint64_t, IoError> length() const = 0;
  // Takes the exclusive whole-file lock without waiting. A second File of the same file,
  // also in this process, is refused while this one holds it; closing the File releases it.
  virtual std::expected<void, IoError> try_lock_exclusive() = 0;
  // A hint for long sequential writes: start sending this range to storage now, without
  // waiting, so a later flush has less left to do. Durability is still flush's alone.
  virtual void start_writeback(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
  // The identity of the file this handle holds, whatever its names are now; nothing from a
  // layer that cannot tell.
  virtual std::optional<HostFileId> file_id() const { return std::nullopt; }
  // The size of the regular file this handle holds, as the system reports it now; nothing for
  // anything else (a folder, a device, a pipe) and from a layer or system that cannot tell.
  virtual std::optional<std::uint64_t> regular_file_size() const { return std::nullopt; }
};

enum class OpenMode : std::uint8_t { ReadOnly, ReadWrite };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file (never creates one). On Windows a file open for writing, like one
  // made by create_new, keeps its names while it is open: no other opener can rename, replace or
  // delete any of them (Linux has no such rule).
  virtual std::expected<std::unique_ptr<File>, IoError> open(const std::filesystem::path& path,
                                                             OpenMode mode) = 0;
  // Creates a new file for reading and writing; fails when anything exists at the path. The file
  // is sparse where the system allows it, so lengthening it writes nothing.
  virtual std::expected<std::unique_ptr<File>, IoError> create_new(
      const std::filesystem::path& path) = 0;
  virtual std::expected<void, IoError> remove(const std::filesystem::path& path) = 0;
  // True when the system reports anything (file, folder, ...) at the path; a failure to ask
  // counts as nothing there.
  virtual bool exists(const std::filesystem::path& path) = 0;
};

// The operating system's file layer. Stateless; lives for the whole program.
FileSystem& native_file_system();

// A host path as the platform displays it (the text of NotFound/Exists errors).
std::string display_path(const std::filesystem::path& path);

}  // namespace vyre
