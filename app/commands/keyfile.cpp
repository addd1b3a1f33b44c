#include "app/commands/keyfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "app/commands/text_format.hpp"

namespace vyre {
namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string read_failure(int code) { return "钥匙文件读取失败：" + os_error_text(code); }

}  // namespace

std::expected<std::optional<KeyfileDigest>, std::string> read_keyfile(
    const std::optional<std::string>& keyfile_path) {
  if (!keyfile_path) return std::nullopt;
  const std::string path = trim_unicode_space(*keyfile_path);
  if (path.empty()) return std::nullopt;

  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(read_failure(errno));

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(read_failure(ENOMEM));

  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      OPENSSL_cleanse(buffer.data(), buffer.size());
      return std::unexpected(read_failure(code));
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  OPENSSL_cleanse(buffer.data(), buffer.size());
  if (total == 0) return std::unexpected(std::string("钥匙文件为空"));

  KeyfileDigest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  return std::optional<KeyfileDigest>(digest);
}

}  // namespace vyre
