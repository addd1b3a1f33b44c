// Reads and writes at an offset on a Windows file handle, through ntdll's NtReadFile and
// NtWriteFile given no event and no completion context. ReadFile and WriteFile given an
// OVERLAPPED for the offset name it as the completion context, and Wine then asks its server
// about a completion port on every call: for a 1 GiB transfer, some sixteen thousand round
// trips. Windows error codes are those ReadFile and WriteFile report.
// Thread-safety: as the handle allows; positional calls on one handle may run at once.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "core/vault_error.hpp"

namespace vyre {

// One read at `offset`; may return fewer bytes than asked, and 0 at or past the end.
std::expected<std::size_t, IoError> read_at_offset(HANDLE file, std::span<std::uint8_t> buffer,
                                                   std::uint64_t offset);
// One write at `offset`; may write fewer bytes than given.
std::expected<std::size_t, IoError> write_at_offset(HANDLE file, std::span<const std::uint8_t> bytes,
                                                    std::uint64_t offset);

}  // namespace vyre

#endif
