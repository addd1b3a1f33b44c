/*
 * Builds the library's error values and turns them into the text shown to the user, leaving system
 * error messages to the platform's os_error_message.
 */
#include "core/vault_error.hpp"

#include <string_view>

namespace vyre {

std::string os_error_message(int code);  // platform/os_error_*.cpp

IoError IoError::unexpected_eof() {
  return {IoErrorKind::UnexpectedEof, std::nullopt, "读取超出容器末尾"};
}

IoError IoError::write_zero() { return {IoErrorKind::WriteZero, std::nullopt, "写入返回 0 字节"}; }

// A system code wins over message: code 2 gives the system's text followed by " (os error 2)".
std::string IoError::text() const {
  if (!os_code) return message;
  return os_error_message(*os_code) + " (os error " + std::to_string(*os_code) + ")";
}

// Leaves detail empty; the text comes from the IoError it carries.
VaultError VaultError::from_io(IoError error) {
  VaultError e{VaultErrorKind::Io, {}, std::move(error)};
  return e;
}

std::string format_vault_error(const VaultError& error) {
  auto with = [&](std::string_view prefix, const std::string& payload) {
    std::string out(prefix);
    out += payload;
    return out;
  };
  // Every enumerator has a case; the return after the switch handles a kind value outside the
  // enumeration.
  switch (error.kind) {
    case VaultErrorKind::Io:
      // Falls back to detail when an Io error carries no IoError.
      return with("文件读写失败：", error.io ? error.io->text() : error.detail);
    case VaultErrorKind::WrongPassword:
      return "口令错误或容器不是该口令创建";
    case VaultErrorKind::Format:
      return with("容器格式错误：", error.detail);
    case VaultErrorKind::Integrity:
      return with("数据校验失败：", error.detail);
    case VaultErrorKind::NoSpace:
      return "容器剩余空间不足";
    case VaultErrorKind::NotFound:
      return with("路径不存在：", error.detail);
    case VaultErrorKind::Exists:
      return with("路径已存在：", error.detail);
    case VaultErrorKind::InvalidPath:
      return with("路径非法：", error.detail);
    case VaultErrorKind::TooManyEntries:
      return "条目数量已达上限，请拆分保险库";
    case VaultErrorKind::Unsupported:
      return with("操作不被支持：", error.detail);
    case VaultErrorKind::Internal:
      return with("内部错误：", error.detail);
  }
  return with("内部错误：", error.detail);
}

}  // namespace vyre
