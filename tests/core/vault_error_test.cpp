/*
 * Checks the text format_vault_error builds for each error kind: fixed messages for kinds without
 * a detail, a fixed prefix followed by the given detail for the rest, and for I/O errors the I/O
 * prefix followed by the IoError's own description.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/vault_error.hpp"

namespace vyre {
namespace {

TEST(VaultErrorText, EveryVariantUsesItsTemplate) {
  struct Case {
    VaultError error;
    std::string text;
  };
  // The internal("") case shows that an empty detail still keeps the prefix and its full-width
  // colon, with nothing after it.
  const Case cases[] = {
      {VaultError::wrong_password(), "口令错误或容器不是该口令创建"},
      {VaultError::no_space(), "容器剩余空间不足"},
      {VaultError::too_many_entries(), "条目数量已达上限，请拆分保险库"},
      {VaultError::format("x"), "容器格式错误：x"},
      {VaultError::integrity("索引区损坏"), "数据校验失败：索引区损坏"},
      {VaultError::not_found("a/b"), "路径不存在：a/b"},
      {VaultError::exists("a"), "路径已存在：a"},
      {VaultError::invalid_path("不是目录"), "路径非法：不是目录"},
      {VaultError::unsupported("口令不能为空"), "操作不被支持：口令不能为空"},
      {VaultError::internal("KDF 参数非法"), "内部错误：KDF 参数非法"},
      {VaultError::internal(""), "内部错误："},
      {VaultError::from_io(IoError::unexpected_eof()), "文件读写失败：读取超出容器末尾"},
      {VaultError::from_io(IoError::write_zero()), "文件读写失败：写入返回 0 字节"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_vault_error(c.error), c.text);
}

TEST(VaultErrorText, SystemErrorEndsWithItsCode) {
  // The expected text is built from the platform's own strerror wording rather than a fixed
  // string, then the raw errno is appended as "(os error N)".
  const auto error = VaultError::from_io(IoError::from_os(ENOSPC));
  EXPECT_EQ(format_vault_error(error),
            std::string("文件读写失败：") + std::strerror(ENOSPC) + " (os error " +
                std::to_string(ENOSPC) + ")");
  // from_os also maps the errno to a kind: ENOENT becomes NotFound.
  EXPECT_EQ(IoError::from_os(ENOENT).kind, IoErrorKind::NotFound);
}

}  // namespace
}  // namespace vyre
