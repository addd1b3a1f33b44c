#include "app/commands/keyfile.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/commands/text_format.hpp"
#include "core/crypto.hpp"
#include "core/platform/file.hpp"
#include "core/platform/host_source.hpp"
#include "core/platform/host_text.hpp"

namespace vyre {
namespace {

constexpr std::string_view NOT_A_REGULAR_FILE = "不是普通文件";

std::string read_failure(std::string_view reason) { return "钥匙文件读取失败：" + std::string(reason); }

// The read buffer, wiped when it goes: it holds keyfile bytes.
struct WipedBuffer {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(1 << 20);
  ~WipedBuffer() { secure_wipe(bytes.data(), bytes.size()); }
};

}  // namespace

std::expected<WipedDigest, std::string> read_keyfile(const std::optional<std::string>& keyfile_path) {
  if (!keyfile_path) return WipedDigest();
  const std::string path = trim_unicode_space(*keyfile_path);
  if (path.empty()) return WipedDigest();

  // A device or a named pipe would be read for ever (or block the open itself): only a regular
  // file, or a link to one, is a keyfile. Where the path already shows something else nothing is
  // opened; the opened handle decides in every case, since the path may name something else by
  // now or its details may not have been readable at all.
  const auto converted = host_path_from_text(path);
  if (!converted) return std::unexpected(read_failure(converted.error().detail));
  const std::filesystem::path& host_path = *converted;
  // The import's own classification: on Windows the standard library's status does not tell a
  // device (NUL, CON, a pipe) from a file, the handle's type does.
  if (const auto source = source_metadata(host_path); source && source->kind != SourceKind::File)
    return std::unexpected(read_failure(NOT_A_REGULAR_FILE));

  auto file = native_file_system().open(host_path, OpenMode::ReadOnly);
  if (!file) return std::unexpected(read_failure(file.error().text()));
  const std::optional<std::uint64_t> size = (*file)->regular_file_size();
  if (!size) return std::unexpected(read_failure(NOT_A_REGULAR_FILE));

  Sha256 hash;
  if (!hash.start())
    return std::unexpected(read_failure("SHA-256 unavailable"));

  // Streamed in fixed-size pieces: memory stays bounded whatever the keyfile's size. Only the
  // size the handle reported is read, so a file that grows meanwhile still ends.
  WipedBuffer buffer;
  std::uint64_t offset = 0;
  while (offset < *size) {
    const auto piece = std::span(buffer.bytes).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.bytes.size(), *size - offset)));
    auto got = (*file)->read_at(piece, offset);
    if (!got) return std::unexpected(read_failure(got.error().text()));
    if (*got == 0) break;  // cut short since: what is there is the keyfile
    hash.update(piece.first(*got));
    offset += *got;
  }
  if (offset == 0) return std::unexpected(std::string("钥匙文件为空"));

  WipedDigest digest;
  hash.finish(digest.emplace());
  return digest;
}

}  // namespace vyre
