// Keyfile reading: reduces the optional keyfile a command names to the SHA-256 of its bytes,
// streaming the file so memory stays bounded whatever its size.
// Thread-safety: a pure function of the file system; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/key_schedule.hpp"

namespace vyre {

// Nothing for no keyfile (null, absent, or only white space); the digest of the file at the
// trimmed path; or "钥匙文件读取失败：{system error}" / "钥匙文件为空". Anything but a regular
// file (a folder, a device, a pipe) is refused before it is opened: "钥匙文件读取失败：不是普通文件".
std::expected<std::optional<KeyfileDigest>, std::string> read_keyfile(
    const std::optional<std::string>& keyfile_path);

}  // namespace vyre
