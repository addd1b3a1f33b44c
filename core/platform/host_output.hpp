// Writing plain files and folders on the host for an export, without ever following a link at
// a name we create and without destroying what a name held until the new content is complete.
// A HostFileWriter has one owner (write_at may be shared by threads writing disjoint ranges);
// the free functions are safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "core/vault_error.hpp"

namespace vyre {

// A new file written under a temporary name in the target's folder and moved to the target
// name by commit(). Dropped without a successful commit, the temporary file is removed and the
// target name is untouched.
class HostFileWriter {
 public:
  static std::expected<HostFileWriter, IoError> create(const std::filesystem::path& target);

  HostFileWriter(HostFileWriter&& other) noexcept;
  HostFileWriter& operator=(HostFileWriter&&) = delete;
  HostFileWriter(const HostFileWriter&) = delete;
  HostFileWriter& operator=(const HostFileWriter&) = delete;
  ~HostFileWriter();

  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  // Writes at an offset; several threads may write disjoint ranges at once.
  std::expected<void, IoError> write_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) const;

  // Moves the finished file to the target name. With `replace_existing` an existing file (or
  // link, which is replaced, not followed) gives way; without it, any existing name is an error.
  std::expected<void, IoError> commit(bool replace_existing);

 private:
  HostFileWriter(std::filesystem::path temp, std::filesystem::path target, std::intptr_t handle);
  void discard();

  std::filesystem::path temp_;
  std::filesystem::path target_;
  std::intptr_t handle_ = -1;  // a descriptor here, a HANDLE on Windows
  bool committed_ = false;
};

// Creates one folder, or accepts a real folder already there; a file or a link in the way is
// an error (a link is never entered).
std::expected<void, IoError> create_folder_nofollow(const std::filesystem::path& path);

// Creates `base` / `relative` one component at a time below an existing `base`, each with
// create_folder_nofollow.
std::expected<void, IoError> create_folders_below(const std::filesystem::path& base,
                                                  const std::filesystem::path& relative);

// Creates a folder with every missing parent (the user's chosen destination).
std::expected<void, IoError> create_folder_tree(const std::filesystem::path& path);

// True when anything is at the name itself: a file, a folder, or a link, dangling or not.
bool host_name_taken(const std::filesystem::path& path);

}  // namespace vyre
