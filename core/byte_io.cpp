/*
 * Positional loops that repeat partial reads or writes until the whole span is done. Each pass
 * resumes at the first unprocessed byte and its matching file offset.
 */
#include "core/byte_io.hpp"

namespace vyre {

std::expected<void, IoError> write_all_at(File& file, std::span<const std::uint8_t> bytes,
                                          std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = file.write_at(bytes.subspan(done), offset + done);
    if (!n) return std::unexpected(n.error());
    // Without this check, a write that makes no progress would loop forever.
    if (*n == 0) return std::unexpected(IoError::write_zero());
    done += *n;
  }
  return {};
}

std::expected<void, IoError> read_exact_at(const File& file, std::span<std::uint8_t> buffer,
                                           std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = file.read_at(buffer.subspan(done), offset + done);
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes means the file ended before the buffer was full.
    if (*n == 0) return std::unexpected(IoError::unexpected_eof());
    done += *n;
  }
  return {};
}

}  // namespace vyre
