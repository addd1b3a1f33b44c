// VaultError, the one error type of the container library, and IoError, the platform's I/O
// failure it may carry. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vyre {

// What went wrong at the file layer. Errors reported by the system carry their code; the two
// the library makes itself (end of file, a write of zero bytes) carry a fixed message.
enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  IsADirectory,
  UnexpectedEof,
  WriteZero,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::optional<int> os_code;  // set when the system reported the error
  std::string message;         // the fixed message when the library made it

  // From a system error code (errno here, GetLastError on Windows).
  static IoError from_os(int code);
  static IoError unexpected_eof();  // "读取超出容器末尾"
  static IoError write_zero();      // "写入返回 0 字节"

  // The system's message, " (os error ", the code and ")"; or the fixed message.
  std::string text() const;
};

enum class VaultErrorKind : std::uint8_t {
  Io,
  WrongPassword,
  Format,
  Integrity,
  NoSpace,
  NotFound,
  Exists,
  InvalidPath,
  TooManyEntries,
  Unsupported,
  Internal,
};

struct VaultError {
  VaultErrorKind kind = VaultErrorKind::Internal;
  std::string detail;         // the text payload; empty for the variants without one
  std::optional<IoError> io;  // the payload of Io

  static VaultError from_io(IoError error);
  static VaultError wrong_password() { return {VaultErrorKind::WrongPassword, {}, {}}; }
  static VaultError format(std::string t) { return {VaultErrorKind::Format, std::move(t), {}}; }
  static VaultError integrity(std::string t) { return {VaultErrorKind::Integrity, std::move(t), {}}; }
  static VaultError no_space() { return {VaultErrorKind::NoSpace, {}, {}}; }
  static VaultError not_found(std::string t) { return {VaultErrorKind::NotFound, std::move(t), {}}; }
  static VaultError exists(std::string t) { return {VaultErrorKind::Exists, std::move(t), {}}; }
  static VaultError invalid_path(std::string t) { return {VaultErrorKind::InvalidPath, std::move(t), {}}; }
  static VaultError too_many_entries() { return {VaultErrorKind::TooManyEntries, {}, {}}; }
  static VaultError unsupported(std::string t) { return {VaultErrorKind::Unsupported, std::move(t), {}}; }
  static VaultError internal(std::string t) { return {VaultErrorKind::Internal, std::move(t), {}}; }
};

template <class T>
using VaultResult = std::expected<T, VaultError>;

// The text shown to the user, e.g. "数据校验失败：索引区损坏".
std::string format_vault_error(const VaultError& error);

}  // namespace vyre
