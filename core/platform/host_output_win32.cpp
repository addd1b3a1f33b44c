// Windows: folders are held as directory handles and every name is opened relative to one of
// them (NtCreateFile with a root directory); a link (a name-surrogate reparse point) at a name is
// opened as itself and refused, never followed. A name that reaches a file only through its 8.3
// short name is another file's and is never merged into or replaced. A new file takes a hidden
// temporary name in its held folder, marked for deletion until it is complete, and is renamed
// through its own handle, relative to that folder, only ever to a free name: a file it replaces
// is moved aside first. Names that Windows programs cannot open (reserved device names, a
// trailing dot or space) are never made. This file holds the folders, the writer and its commit;
// the open relative to a held folder and the questions asked of a handle are in
// relative_open_win32.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/folder_commit_lock.hpp"
#include "core/platform/host_output.hpp"
#include "core/platform/host_source.hpp"
#include "core/platform/host_text.hpp"
#include "core/platform/positional_io_win32.hpp"
#include "core/platform/relative_open_win32.hpp"
#include "core/platform/replacing_rename_win32.hpp"
#include "core/platform/windows_name_rules.hpp"
#include "core/random.hpp"

namespace vyre {

using namespace relative_open;

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool single_component(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.size() < 32767 &&
         name.find_first_of(L"\\/:") == std::wstring::npos;
}

// Of one length whatever the final name, so every name the file system takes can be exported.
std::wstring new_temp_name() {
  wchar_t name[32];
  std::swprintf(name, 32, L".vyre-%016llx.part", static_cast<unsigned long long>(random_u64()));
  return name;
}

// A name the file system would store but Windows programs could not open or delete, told with
// the name; nothing otherwise.
std::optional<IoError> unfit_name(const std::wstring& name) {
  const std::string text = host_text(std::filesystem::path(name));
  switch (windows_name_fault(name)) {
    case WindowsNameFault::EndsInDotOrSpace:
      return IoError{IoErrorKind::Other, std::nullopt, "名称不能以点或空格结尾：" + text};
    case WindowsNameFault::ReservedDeviceName:
      return IoError{IoErrorKind::Other, std::nullopt, text + " 是系统保留名称"};
    case WindowsNameFault::None:
      break;
  }
  return std::nullopt;
}

// Removes the unfinished file open as `file`, named `temp` in `folder`, and closes it. Where the
// file system refuses the delete mark, the content goes first and then the name, opened as
// itself and deleted on close.
void remove_unfinished(HANDLE folder, HANDLE file, const std::wstring& temp) {
  if (set_delete_disposition(file, true)) {
    ::CloseHandle(file);
    return;
  }
  FILE_END_OF_FILE_INFO empty{};
  ::SetFileInformationByHandle(file, FileEndOfFileInfo, &empty, sizeof empty);
  ::CloseHandle(file);
  Handle doomed;
  open_relative(folder, temp, DELETE, kShareAll, kOpen, kNonDirectoryFile | kDeleteOnClose, doomed);
}

// Removes the replaced file open as `file` (with DELETE access), moved aside to `aside` in
// `folder`. Only this name goes: another name of the same file keeps it whole, so where the file
// system refuses the delete mark nothing is cut short, and the name is deleted on close instead.
void remove_replaced(HANDLE folder, Handle& file, const std::wstring& aside) {
  if (set_delete_disposition(file.get(), true)) {
    file.reset(INVALID_HANDLE_VALUE);
    return;
  }
  file.reset(INVALID_HANDLE_VALUE);
  Handle doomed;
  open_relative(folder, aside, DELETE, kShareAll, kOpen, kNonDirectoryFile | kDeleteOnClose, doomed);
}

// Creates the folder and every missing parent with the system's own errors, so a file in the
// way is reported as what it is.
DWORD make_folder_chain(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
  if (::CreateDirectoryW(path.c_str(), nullptr)) return 0;
  const DWORD error = ::GetLastError();
  if (error != ERROR_PATH_NOT_FOUND) return error;
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent == path) return error;
  if (const DWORD made = make_folder_chain(parent); made != 0) return made;
  return ::CreateDirectoryW(path.c_str(), nullptr) ? 0 : ::GetLastError();
}

// The identity of what is at `name` in `folder`, a reparse point as itself.
std::optional<HostFileId> file_id_at(HANDLE folder, const std::wstring& name) {
  if (!single_component(name)) return std::nullopt;
  Handle found;
  if (!succeeded(open_relative(folder, name, FILE_READ_ATTRIBUTES, kShareAll, kOpen, 0, found))) return std::nullopt;
  return host_file_id_of(reinterpret_cast<std::intptr_t>(found.get()));
}

// The refusal of the kept file that the file `id` is, or nothing.
std::optional<IoError> kept_file_refusal(const HostFileId& id, std::span<const KeptFile> kept) {
  for (const KeptFile& file : kept) {
    if (file.name.empty() && file.id == id) return IoError{IoErrorKind::Other, std::nullopt, std::string(file.refusal)};
  }
  return std::nullopt;
}

// The refusal of the kept file that `name` in `folder` is, or nothing. A name that cannot be
// opened for its attributes is left to the rename, which then fails as well.
std::optional<IoError> kept_at(HANDLE folder, const std::wstring& name, std::span<const KeptFile> kept) {
  if (kept.empty()) return std::nullopt;
  const std::optional<HostFileId> id = file_id_at(folder, name);
  if (!id) return std::nullopt;
  return kept_file_refusal(*id, kept);
}

// Whether `name` is the kept name `kept_name` as the system compares names: without regard to
// ASCII letter case (the kept names are ASCII).
bool same_kept_name(const std::wstring& name, std::string_view kept_name) {
  if (name.size() != kept_name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    wchar_t unit = name[i];
    if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit + (L'a' - L'A'));
    if (unit != static_cast<wchar_t>(static_cast<unsigned char>(kept_name[i]))) return false;
  }
  return true;
}

// The refusal of a kept name that `name` in `folder` is, whether a file is there or not.
std::optional<IoError> kept_name_at(HANDLE folder, const std::wstring& name, std::span<const KeptFile> kept) {
  std::optional<HostFileId> folder_id;
  for (const KeptFile& file : kept) {
    if (file.name.empty() || !same_kept_name(name, file.name)) continue;
    if (!folder_id) folder_id = host_file_id_of(reinterpret_cast<std::intptr_t>(folder));
    if (folder_id == file.id) return IoError{IoErrorKind::Other, std::nullopt, std::string(file.refusal)};
  }
  return std::nullopt;
}

// The temporary names this writer gives: ".vyre-", sixteen lower-case hex digits, ".part".
bool temp_name_of_ours(std::wstring_view name) {
  constexpr std::wstring_view prefix = L".vyre-";
  constexpr std::wstring_view suffix = L".part";
  if (name.size() != prefix.size() + 16 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  return std::ranges::all_of(name.substr(prefix.size(), 16),
                             [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

// Whether the file open as `h` belongs to the user this process runs as.
bool owned_by_this_user(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool same = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      same = ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) != FALSE;
    }
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return same;
}

// Whether the file open as `h` begins as a vault does: a vault is never taken for a leftover of
// ours, whatever name it has (an unreadable start counts as a vault, so the file stays).
bool starts_as_vault(HANDLE h) {
  std::uint8_t start[4] = {};
  auto read = read_at_offset(h, start, 0);
  return !read || (*read == sizeof start && std::memcmp(start, "VYRE", sizeof start) == 0);
}

// Removes the temporary files that exports left in `folder` where the file system refused the
// delete mark and the process died. A file still being written is open without sharing, so it
// cannot be opened here and stays; so does anything but a plain file of this user under exactly
// our pattern.
void remove_stale_temps(HANDLE folder) {
  alignas(8) std::byte buffer[16384];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
    kind = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
      if ((entry->FileAttributes & kNotPlain) == 0 && temp_name_of_ours(name)) {
        Handle found;
        if (succeeded(open_relative(folder, name, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_READ_DATA, 0,
                                    kOpen, kNonDirectoryFile, found))) {
          auto link = is_link(found.get());
          if (link && !*link && owned_by_this_user(found.get()) && !starts_as_vault(found.get()) &&
              !set_delete_disposition(found.get(), true)) {
            // A file system without the delete mark deletes a file opened for it on close.
            found.reset(INVALID_HANDLE_VALUE);
            Handle doomed;
            open_relative(folder, name, DELETE, 0, kOpen, kNonDirectoryFile | kDeleteOnClose, doomed);
          }
        }
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

// A replacing commit looks at the name this many times at most before it gives up; each round is
// lost only to another program that fills the name, moves what stands there, or holds it without
// delete sharing, in between (this process's own commits into one folder wait for each other). Under
// Wine a rename through a handle goes by the name the handle was opened by, so a program moving
// names in a loop costs more rounds there than on Windows.
constexpr int kNameRounds = 32;

bool name_collision(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// A folder or a read-only file at a name is never replaced, as a replacing rename refuses both.
std::expected<void, IoError> check_replaceable(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return win32_error(::GetLastError());
  if ((info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return win32_error(ERROR_ACCESS_DENIED);
  }
  return {};
}

// Gives the finished file open as `file` the name `name` in `folder`, in place of what stands
// there. A name is never taken by a replacing rename: between a check of the name and such a
// rename another program could move a kept file there (the data folder's files are not held
// open), and the rename would destroy it. So what stands at the name is opened as itself, checked
// through that handle, moved aside by the handle to a temporary name of ours, and the name is
// taken only while free. Whatever takes the name in between makes the file moved aside go back;
// if even that cannot be, the error says where it now is.
std::expected<void, IoError> take_name_in_place(HANDLE folder, HANDLE file, const std::wstring& name,
                                                std::span<const KeptFile> kept) {
  bool flushed = false;
  std::expected<void, IoError> last = win32_error(ERROR_ALREADY_EXISTS);
  for (int round = 0; round < kNameRounds; ++round) {
    Handle existing;
    const NtStatus status =
        open_relative(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kOpen, 0, existing);
    if (status == kNameNotFound || status == kNoSuchFile) {
      const DWORD error = rename_open_file(file, folder, name, false);
      if (error == 0) return {};
      if (!name_collision(error)) return win32_error(error);
      continue;
    }
    if (status == kSharingViolation) {
      // Held without delete sharing: the open vault is, for good; a file another commit has
      // just named is, until that commit lets it go.
      if (auto refused = kept_at(folder, name, kept)) return std::unexpected(std::move(*refused));
    }
    if (status == kDeletePending || status == kSharingViolation) {
      last = status_error(status);
      ::Sleep(1);  // the holder needs a turn to let go; the rounds bound the wait
      continue;
    }
    if (!succeeded(status)) return status_error(status);
    const std::optional<HostFileId> id = host_file_id_of(reinterpret_cast<std::intptr_t>(existing.get()));
    if (!id) return win32_error(::GetLastError());
    if (auto refused = kept_file_refusal(*id, kept)) return std::unexpected(std::move(*refused));
    // Only the file that bears the name is replaced, never one reached by its short name.
    auto same = has_long_name(existing.get(), name);
    if (!same) return std::unexpected(same.error());
    if (!*same) return win32_error(ERROR_ALREADY_EXISTS);
    if (auto replaceable = check_replaceable(existing.get()); !replaceable) return replaceable;
    // The new file's data go to the disk before it takes an existing file's place, so a power
    // cut leaves the old file or all of the new one there, never an empty one.
    if (!flushed) {
      if (!::FlushFileBuffers(file)) return win32_error(::GetLastError());
      flushed = true;
    }
    // Under a name of the leftover pattern, so if the process dies before the end the next
    // export into this folder removes it.
    const std::wstring aside = new_temp_name();
    if (const DWORD error = rename_open_file(existing.get(), folder, aside, false); error != 0) {
      last = win32_error(error);  // moved or deleted meanwhile, or the name drawn is taken
      continue;
    }
    // Windows renames the file the handle holds; Wine renames whatever is now at the name the
    // handle was opened by. So what was moved is known by its identity, and a file that is not
    // the one checked goes back at once.
    const bool moved_checked_file = file_id_at(folder, aside) == id;
    const DWORD error = moved_checked_file ? rename_open_file(file, folder, name, false) : ERROR_ALREADY_EXISTS;
    if (error == 0) {
      remove_replaced(folder, existing, aside);
      return {};
    }
    if (rename_open_file(existing.get(), folder, name, false) != 0) {
      // Off the leftover pattern, so no later export takes it for a leftover of its own.
      std::wstring where = aside.substr(0, aside.size() - 5) + L".kept";
      if (rename_open_file(existing.get(), folder, where, false) != 0) where = aside;
      return std::unexpected(IoError{IoErrorKind::Other, std::nullopt,
                                     std::string(MOVED_FILE_NOT_RETURNED) + "：" + host_text(std::filesystem::path(name)) +
                                         " 现在名为 " + host_text(std::filesystem::path(where))});
    }
    if (!name_collision(error)) return win32_error(error);
    last = win32_error(error);
  }
  return last;
}

}  // namespace

class NativeHostFolder final : public HostFolder {
 public:
  explicit NativeHostFolder(HANDLE h) : h_(h) {}
  NativeHostFolder(const NativeHostFolder&) = delete;
  NativeHostFolder& operator=(const NativeHostFolder&) = delete;
  ~NativeHostFolder() override { ::CloseHandle(h_); }

  std::expected<void, IoError> make_folder(const std::filesystem::path& name) override {
    const std::wstring wide = name.wstring();
    if (!single_component(wide)) return win32_error(ERROR_INVALID_NAME);
    if (auto unfit = unfit_name(wide)) return std::unexpected(std::move(*unfit));
    Handle made;
    const NtStatus status = open_relative(h_, wide, FILE_READ_ATTRIBUTES, kShareAll, kOpenIf, kDirectoryFile, made);
    if (status == kNotADirectory) return win32_error(ERROR_ALREADY_EXISTS);
    if (!succeeded(status)) return status_error(status);
    auto ok = check_folder(made.get(), wide);
    // A link here is in the way as a file would be.
    if (!ok && ok.error().os_code == static_cast<int>(ERROR_CANT_RESOLVE_FILENAME)) return win32_error(ERROR_ALREADY_EXISTS);
    return ok;
  }

  std::expected<std::unique_ptr<HostFolder>, IoError> open_folder(const std::filesystem::path& name) override {
    const std::wstring wide = name.wstring();
    if (!single_component(wide)) return win32_error(ERROR_INVALID_NAME);
    Handle held;
    const NtStatus status = open_relative(h_, wide, kFolderAccess, kShareAll, kOpen, kDirectoryFile, held);
    if (!succeeded(status)) return status_error(status);
    if (auto ok = check_folder(held.get(), wide); !ok) return std::unexpected(ok.error());
    return std::make_unique<NativeHostFolder>(held.release());
  }

  std::expected<HostFileWriter, IoError> create_file(const std::filesystem::path& name) override {
    const std::wstring wide = name.wstring();
    if (!single_component(wide)) return win32_error(ERROR_INVALID_NAME);
    if (auto unfit = unfit_name(wide)) return std::unexpected(std::move(*unfit));
    if (!swept_) {
      swept_ = true;
      remove_stale_temps(h_);
    }
    return HostFileWriter::create(reinterpret_cast<std::intptr_t>(h_), name, false);
  }

  bool name_taken(const std::filesystem::path& name) override {
    const std::wstring wide = name.wstring();
    if (!single_component(wide)) return false;
    Handle found;
    const NtStatus status = open_relative(h_, wide, FILE_READ_ATTRIBUTES, kShareAll, kOpen, 0, found);
    // Anything there that cannot be opened (in use, access refused, being deleted) is taken too.
    return status != kNameNotFound && status != kPathNotFound && status != kNameInvalid;
  }

  std::optional<HostFileId> file_id(const std::filesystem::path& name) override {
    return file_id_at(h_, name.wstring());
  }

 private:
  HANDLE h_;
  bool swept_ = false;
};

namespace {

class NativeHostOutput final : public HostOutput {
 public:
  std::expected<std::unique_ptr<HostFolder>, IoError> open_destination(
      const std::filesystem::path& path) override {
    // In the "\\?\" form, so a destination of 260 characters or more is made and opened too.
    const std::filesystem::path full = long_path_form(path);
    if (const DWORD made = make_folder_chain(full); made != 0) return win32_error(made);
    // The user chose this path, links along it included; everything below it is ours to check.
    HANDLE h = ::CreateFileW(full.c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32_error(::GetLastError());
    return std::make_unique<NativeHostFolder>(h);
  }
};

}  // namespace

HostOutput& native_host_output() {
  static NativeHostOutput output;
  return output;
}

// Files here take their folder's access rules either way, as the data folder's own files do.
HostOutput& private_host_output() { return native_host_output(); }

std::expected<HostFileWriter, IoError> HostFileWriter::create(std::intptr_t folder,
                                                              const std::filesystem::path& name,
                                                              bool /*owner_only*/) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), as_handle(folder), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return win32_error(::GetLastError());
  }
  Handle dir(copy);
  for (int attempt = 0;; ++attempt) {
    std::wstring temp = new_temp_name();
    // FILE_CREATE never opens what is already there, a link included.
    Handle file;
    const NtStatus status = open_relative(dir.get(), temp, GENERIC_WRITE | DELETE, 0, kCreate, kNonDirectoryFile,
                                          file, FILE_ATTRIBUTE_HIDDEN);
    if (succeeded(status)) {
      // Until commit the file is marked for deletion, so a process that dies while writing
      // leaves no plaintext behind; where the file system refuses the mark, discard() still
      // removes the file, by its temporary name, on every ordinary way out.
      set_delete_disposition(file.get(), true);
      return HostFileWriter(reinterpret_cast<std::intptr_t>(dir.release()),
                            reinterpret_cast<std::intptr_t>(file.release()), name, std::move(temp));
    }
    if (status != kNameCollision || attempt == 8) return status_error(status);
  }
}

HostFileWriter::HostFileWriter(std::intptr_t folder, std::intptr_t handle, std::filesystem::path name,
                               std::filesystem::path temp)
    : folder_(folder), handle_(handle), name_(std::move(name)), temp_(std::move(temp)) {}

HostFileWriter::HostFileWriter(HostFileWriter&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      handle_(std::exchange(other.handle_, -1)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      committed_(std::exchange(other.committed_, true)) {}

HostFileWriter::~HostFileWriter() {
  discard();
  if (folder_ != -1) ::CloseHandle(as_handle(folder_));
}

void HostFileWriter::discard() {
  if (handle_ != -1) {
    HANDLE h = as_handle(std::exchange(handle_, -1));
    if (committed_) {
      ::CloseHandle(h);
    } else {
      // Through the handle where the mark is taken, so the file removed is the one created.
      remove_unfinished(as_handle(folder_), h, temp_.wstring());
    }
  }
  committed_ = true;
}

std::expected<void, IoError> HostFileWriter::write_at(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t offset) const {
  while (!bytes.empty()) {
    auto written = write_at_offset(as_handle(handle_), bytes, offset);
    if (!written) return std::unexpected(written.error());
    if (*written == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(*written);
    offset += *written;
  }
  return {};
}

std::expected<void, IoError> HostFileWriter::commit(bool replace_existing, std::span<const KeptFile> kept) {
  if (auto refused = kept_name_at(as_handle(folder_), name_.wstring(), kept)) {
    discard();
    return std::unexpected(std::move(*refused));
  }
  // A file marked for deletion cannot be renamed; the mark goes only now, just before the name.
  if (!set_delete_disposition(as_handle(handle_), false)) {
    const DWORD error = ::GetLastError();
    if (still_marked(as_handle(handle_))) {
      discard();
      return win32_error(error);
    }
  }
  // The finished file is shown under its name like any other; only its temporary name was hidden.
  if (auto shown = clear_hidden(as_handle(handle_)); !shown) {
    discard();
    return std::unexpected(shown.error());
  }
  const std::wstring wide = name_.wstring();
  // Until our file is named and let go: a commit of ours meeting it would find it held.
  const FolderCommitLock one_at_a_time(host_file_id_of(folder_));
  if (replace_existing) {
    if (auto named = take_name_in_place(as_handle(folder_), as_handle(handle_), wide, kept); !named) {
      discard();
      return named;
    }
  } else if (const DWORD error = rename_open_file(as_handle(handle_), as_handle(folder_), wide, false); error != 0) {
    discard();
    return win32_error(error);
  }
  committed_ = true;
  if (!::CloseHandle(as_handle(std::exchange(handle_, -1)))) return win32_error(::GetLastError());
  return {};
}

}  // namespace vyre

#endif  // _WIN32
