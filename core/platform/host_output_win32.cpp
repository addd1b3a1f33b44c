#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/platform/host_output.hpp"
#include "core/random.hpp"

namespace vyre {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::filesystem::path temp_name_for(const std::filesystem::path& target) {
  wchar_t suffix[24];
  std::swprintf(suffix, 24, L".%016llx.part", static_cast<unsigned long long>(random_u64()));
  return target.parent_path() / (L"." + target.filename().wstring() + suffix);
}

}  // namespace

std::expected<HostFileWriter, IoError> HostFileWriter::create(const std::filesystem::path& target) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = temp_name_for(target);
    // CREATE_NEW never opens what is already there, a link included.
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      return HostFileWriter(std::move(temp), target, reinterpret_cast<std::intptr_t>(h));
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt == 8) {
      return std::unexpected(IoError::from_os(static_cast<int>(error)));
    }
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
  other.committed_ = true;
}

HostFileWriter::~HostFileWriter() { discard(); }

void HostFileWriter::discard() {
  if (handle_ != -1) {
    ::CloseHandle(as_handle(handle_));
    handle_ = -1;
  }
  if (!committed_) {
    ::DeleteFileW(temp_.c_str());
    committed_ = true;
  }
}

std::expected<void, IoError> HostFileWriter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(as_handle(handle_), bytes.data(), piece, &written, nullptr)) {
      return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
    }
    if (written == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, IoError> HostFileWriter::write_at(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t offset) const {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(as_handle(handle_), bytes.data(), piece, &written, &at)) {
      return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
    }
    if (written == 0) return std::unexpected(IoError::write_zero());
    bytes = bytes.subspan(written);
    offset += written;
  }
  return {};
}

std::expected<void, IoError> HostFileWriter::commit(bool replace_existing) {
  HANDLE h = as_handle(std::exchange(handle_, -1));
  if (!::CloseHandle(h)) {
    const DWORD error = ::GetLastError();
    discard();
    return std::unexpected(IoError::from_os(static_cast<int>(error)));
  }
  const DWORD flags = replace_existing ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!::MoveFileExW(temp_.c_str(), target_.c_str(), flags)) {
    const DWORD error = ::GetLastError();
    discard();
    return std::unexpected(IoError::from_os(static_cast<int>(error)));
  }
  committed_ = true;
  return {};
}

std::expected<void, IoError> create_folder_nofollow(const std::filesystem::path& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return {};
    }
  }
  return std::unexpected(IoError::from_os(static_cast<int>(error)));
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
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace vyre

#endif  // _WIN32
