// Keyfile reading: reduces the optional keyfile a command names to the SHA-256 of its bytes,
// streaming the file so memory stays bounded whatever its size.
// Thread-safety: a pure function of the file system; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/crypto.hpp"
#include "core/key_schedule.hpp"

namespace vyre {

// A keyfile digest on its way to a body, as secret as the password beside it: wiped when it ends
// or is moved from. Empty: no keyfile.
class WipedDigest {
 public:
  WipedDigest() = default;
  WipedDigest(WipedDigest&& other) noexcept : digest_(other.digest_) { other.wipe(); }
  WipedDigest& operator=(WipedDigest&& other) noexcept {
    if (this != &other) {
      wipe();
      digest_ = other.digest_;
      other.wipe();
    }
    return *this;
  }
  WipedDigest(const WipedDigest&) = delete;
  WipedDigest& operator=(const WipedDigest&) = delete;
  ~WipedDigest() { wipe(); }

  const std::optional<KeyfileDigest>& get() const { return digest_; }
  // Storage for the digest, to be filled in place.
  KeyfileDigest& emplace() { return digest_.emplace(); }

 private:
  void wipe() {
    if (digest_) secure_wipe(digest_->data(), digest_->size());
    digest_.reset();
  }
  std::optional<KeyfileDigest> digest_;
};

// Nothing for no keyfile (null, absent, or only white space); the digest of the file at the
// trimmed path; or "钥匙文件读取失败：{system error}" / "钥匙文件为空". Anything not known to be a
// regular file (a folder, a device, a pipe, or what the system cannot tell) is refused, before it
// is opened where its path already shows it: "钥匙文件读取失败：不是普通文件"; so is a path with a
// NUL: "钥匙文件读取失败：路径含空字符". The digest covers the bytes up to the size the opened
// file had when it was checked.
std::expected<WipedDigest, std::string> read_keyfile(
    const std::optional<std::string>& keyfile_path);

}  // namespace vyre
