// Writing plain files and folders on the host for an export. The destination is held open and
// every name below it is taken relative to a held folder without following a link, so a folder
// swapped for a link while an export runs is never written through, and nothing lands outside
// the destination. A name keeps what it held until the new content is complete.
// A HostFileWriter has one owner (write_at may be shared by threads writing disjoint ranges);
// a HostFolder has one owner; native_host_output() and private_host_output() are safe from any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/platform/host_file_id.hpp"
#include "core/vault_error.hpp"

namespace vyre {

class NativeHostFolder;

// A file that a replacing commit must leave in place, under every name it has (the open vault, the
// application's own files), and the text its refusal shows. With a `name`, `id` is a folder's
// instead, and no commit takes that name in it, whether a file is there or not yet (a data file
// the application has not made yet); Windows compares the name without regard to ASCII case.
struct KeptFile {
  HostFileId id;
  std::string_view refusal;
  std::string_view name = {};
};

// The text of a commit that moved a file out of a name's way and could not give the name back:
// followed by that name and the name the file has now.
inline constexpr std::string_view MOVED_FILE_NOT_RETURNED = "导出时移开的文件未能放回原处";

// A new file in a held folder, given its name by commit(). While it is written it has no name
// where the file system allows that (Linux), so a crash leaves no plaintext behind; elsewhere
// it has a hidden temporary name, open to its owner alone (Windows: marked for deletion until
// committed). Dropped without a successful commit, the file is removed and the target name is
// untouched. The first file made in a held folder removes the temporary files of ours that a
// killed process left there (regular files of the user under exactly that name pattern), unless
// a file of ours is being made there at that moment.
class HostFileWriter {
 public:
  HostFileWriter(HostFileWriter&& other) noexcept;
  HostFileWriter& operator=(HostFileWriter&&) = delete;
  HostFileWriter(const HostFileWriter&) = delete;
  HostFileWriter& operator=(const HostFileWriter&) = delete;
  ~HostFileWriter();

  // Writes at an offset; several threads may write disjoint ranges at once.
  std::expected<void, IoError> write_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) const;

  // Gives the finished file its name in the folder it was created in. With `replace_existing`
  // an existing file (or link, which is replaced, not followed) gives way, and the new data are
  // flushed first, so a power cut leaves the old file or all of the new one at the name; a free
  // name needs no flush. Without it, any existing name is an error. A name that leads to one of
  // the `kept` files is never replaced, and a kept name never taken: the error then carries the
  // refusal text (kind Other, no system code) and the new file is dropped. A name found free is
  // taken only by a call that fails when it is not, where the file system has one. A file that
  // reached the name while it was being replaced and is kept (or a folder) goes back to it; where
  // it cannot, the error names where it is now (MOVED_FILE_NOT_RETURNED).
  std::expected<void, IoError> commit(bool replace_existing, std::span<const KeptFile> kept = {});

 private:
  friend class NativeHostFolder;

  // `folder` is a handle of its own (a duplicate), closed with the writer.
  // `owner_only`: the file is open to its owner alone from its creation (POSIX modes; Windows
  // files take their folder's access rules either way).
  static std::expected<HostFileWriter, IoError> create(std::intptr_t folder, const std::filesystem::path& name,
                                                       bool owner_only);
  HostFileWriter(std::intptr_t folder, std::intptr_t handle, std::filesystem::path name,
                 std::filesystem::path temp);
  void discard();

  std::intptr_t folder_ = -1;  // a descriptor here, a HANDLE on Windows
  std::intptr_t handle_ = -1;
  std::filesystem::path name_;
  std::filesystem::path temp_;  // the temporary name; empty while the file has no name
  bool committed_ = false;
  unsigned mode_ = 0;  // POSIX: the file's mode once named; owner-only until then
};

// A host folder held open. Names are single path components; a name that is not one ("", ".",
// "..", or one holding a separator) is refused, and on Windows a new file or folder is not given
// a name Windows programs cannot open (core/platform/windows_name_rules.hpp).
class HostFolder {
 public:
  virtual ~HostFolder() = default;

  // Creates the folder `name` here, or accepts a real folder already there; a file or a link
  // at the name is an error.
  virtual std::expected<void, IoError> make_folder(const std::filesystem::path& name) = 0;
  // Holds the folder `name` here open; a link at the name is refused, never entered.
  virtual std::expected<std::unique_ptr<HostFolder>, IoError> open_folder(const std::filesystem::path& name) = 0;
  // A new file that takes `name` here when committed.
  virtual std::expected<HostFileWriter, IoError> create_file(const std::filesystem::path& name) = 0;
  // True when anything is at the name itself: a file, a folder, or a link, dangling or not.
  virtual bool name_taken(const std::filesystem::path& name) = 0;
  // The identity of what is at the name itself (a link is not followed); nothing when no file
  // is there or it cannot be asked.
  virtual std::optional<HostFileId> file_id(const std::filesystem::path& name) = 0;
};

// Where exports go; tests put a layer here that changes the host between two steps.
class HostOutput {
 public:
  virtual ~HostOutput() = default;

  // The user's chosen destination folder, created with every missing parent, held open.
  virtual std::expected<std::unique_ptr<HostFolder>, IoError> open_destination(
      const std::filesystem::path& path) = 0;
};

// The operating system's host output. Stateless; lives for the whole program.
HostOutput& native_host_output();
// The same, for files that only their owner may open (an audit copy, like the log it copies).
HostOutput& private_host_output();

}  // namespace vyre
