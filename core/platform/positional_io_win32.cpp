/*
 * Performs single positional transfers on a Windows handle through ntdll's native calls, falling
 * back to ReadFile and WriteFile with an OVERLAPPED offset when those calls cannot be found. The
 * three ntdll entry points are looked up once, on first use, and kept only as a complete set, so a
 * present read call implies a present status converter. Each transfer is capped at 1 GiB, so a
 * larger buffer yields a short count.
 */
#ifdef _WIN32

#include "core/platform/positional_io_win32.hpp"

#include <bit>

namespace vyre {
namespace {

using NtStatus = LONG;
struct IoStatus {
  // The union gives the status block the pointer size and alignment that the native call writes
  // into.
  union {
    NtStatus status;
    PVOID pointer;
  };
  ULONG_PTR information;
};
using TransferFn = NtStatus(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, IoStatus*, PVOID, ULONG, PLARGE_INTEGER, PULONG);
using ToDosErrorFn = ULONG(NTAPI*)(NtStatus);

constexpr NtStatus kPending = 0x00000103L;
constexpr NtStatus kEndOfFile = static_cast<NtStatus>(0xC0000011L);

struct NtTransfers {
  TransferFn read = nullptr;
  TransferFn write = nullptr;
  ToDosErrorFn to_dos_error = nullptr;
};

// ntdll.dll is loaded in every process.
const NtTransfers& nt() {
  static const NtTransfers calls = [] {
    NtTransfers found;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      found.read = std::bit_cast<TransferFn>(::GetProcAddress(ntdll, "NtReadFile"));
      found.write = std::bit_cast<TransferFn>(::GetProcAddress(ntdll, "NtWriteFile"));
      found.to_dos_error = std::bit_cast<ToDosErrorFn>(::GetProcAddress(ntdll, "RtlNtStatusToDosError"));
    }
    // All or nothing: a partial set sends both directions to the Win32 calls.
    if (!found.read || !found.write || !found.to_dos_error) found = {};
    return found;
  }();
  return calls;
}

// At most 1 GiB per call, which also keeps the length within a DWORD; a 3 GiB buffer moves 1 GiB
// and reports that count.
DWORD clamp_length(std::size_t n) { return n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n); }

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED ov{};
  // Offset 0x100000010 splits into Offset 0x10 and OffsetHigh 1.
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// The native call; a handle opened for overlapped use is waited on, as ReadFile would.
std::expected<std::size_t, NtStatus> transfer(TransferFn call, HANDLE file, void* data, DWORD length,
                                              std::uint64_t offset) {
  IoStatus io{};
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  NtStatus status = call(file, nullptr, nullptr, nullptr, &io, data, length, &at, nullptr);
  // Pending means the handle was opened for overlapped use; the file handle itself is signalled on
  // completion, and the final status is then in the status block.
  if (status == kPending) {
    ::WaitForSingleObject(file, INFINITE);
    status = io.status;
  }
  // Negative statuses are failures; on success the byte count is in `information`.
  if (status < 0) return std::unexpected(status);
  return static_cast<std::size_t>(io.information);
}

IoError error_of(NtStatus status) { return IoError::from_os(static_cast<int>(nt().to_dos_error(status))); }

}  // namespace

std::expected<std::size_t, IoError> read_at_offset(HANDLE file, std::span<std::uint8_t> buffer,
                                                   std::uint64_t offset) {
  if (!nt().read) {
    OVERLAPPED ov = at_offset(offset);
    DWORD got = 0;
    if (::ReadFile(file, buffer.data(), clamp_length(buffer.size()), &got, &ov)) return got;
    const DWORD error = ::GetLastError();
    // The end of the file is a zero-byte read, as in the native path.
    if (error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(IoError::from_os(static_cast<int>(error)));
  }
  auto got = transfer(nt().read, file, buffer.data(), clamp_length(buffer.size()), offset);
  if (!got) {
    if (got.error() == kEndOfFile) return 0;  // a read at or past the end
    return std::unexpected(error_of(got.error()));
  }
  return *got;
}

std::expected<std::size_t, IoError> write_at_offset(HANDLE file, std::span<const std::uint8_t> bytes,
                                                    std::uint64_t offset) {
  if (!nt().write) {
    OVERLAPPED ov = at_offset(offset);
    DWORD put = 0;
    if (::WriteFile(file, bytes.data(), clamp_length(bytes.size()), &put, &ov)) return put;
    return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
  }
  auto put = transfer(nt().write, file, const_cast<std::uint8_t*>(bytes.data()), clamp_length(bytes.size()), offset);
  if (!put) return std::unexpected(error_of(put.error()));
  return *put;
}

}  // namespace vyre

#endif
