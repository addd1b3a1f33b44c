// Volume headers over arbitrary bytes, as far as a header reaches before any key is known.
// The input is a header pair (copy A, then copy B) and, after it, the length the file claims
// in 8 little-endian bytes. The raw first 4096 bytes must decode or be refused; then the magic,
// version and digest of the copies are filled in (copy B's only when its byte 4064 is even, so
// selection also meets a damaged copy), so the fuzzer gets past them to the fields: the copy
// chosen, the layout checks and the key-derivation cost checks must each hold what they promise.
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "core/byte_io.hpp"
#include "core/chunk_store.hpp"
#include "core/header.hpp"
#include "core/key_schedule.hpp"
#include "core/vault.hpp"

namespace {

constexpr std::uint64_t kMachineMemory = std::uint64_t{16} << 30;

// A read-only file of the given bytes, reading as zeros up to the length it claims.
class MemoryFile final : public vyre::File {
 public:
  MemoryFile(std::vector<std::uint8_t> bytes, std::uint64_t length)
      : bytes_(std::move(bytes)), length_(std::max<std::uint64_t>(length, bytes_.size())) {}

  std::expected<std::size_t, vyre::IoError> read_at(std::span<std::uint8_t> buffer,
                                                    std::uint64_t offset) const override {
    if (offset >= length_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - offset));
    for (std::size_t k = 0; k < n; ++k)
      buffer[k] = offset + k < bytes_.size() ? bytes_[static_cast<std::size_t>(offset + k)] : 0;
    return n;
  }
  std::expected<std::size_t, vyre::IoError> write_at(std::span<const std::uint8_t>, std::uint64_t) override {
    return std::unexpected(vyre::IoError::from_os(EROFS));
  }
  std::expected<void, vyre::IoError> flush() override { return {}; }
  std::expected<void, vyre::IoError> set_length(std::uint64_t) override {
    return std::unexpected(vyre::IoError::from_os(EROFS));
  }
  std::expected<std::uint64_t, vyre::IoError> length() const override { return length_; }
  std::expected<void, vyre::IoError> try_lock_exclusive() override { return {}; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t length_;
};

void check_round_trip(std::span<const std::uint8_t> bytes) {
  auto header = vyre::decode_header(bytes);
  if (!header) return;
  const vyre::HeaderBytes again = vyre::encode_header(*header);
  if (std::memcmp(again.data(), bytes.data(), 228) != 0) std::abort();
  auto round_trip = vyre::decode_header(again);
  if (!round_trip || !(*round_trip == *header)) std::abort();
}

void seal(std::uint8_t* copy) {
  std::memcpy(copy, "VYRE\x01\x00\x00\x00", 8);
  SHA256(copy, vyre::HEADER_DIGEST_OFFSET, copy + vyre::HEADER_DIGEST_OFFSET);
}

void check_layout(const vyre::Header& h, std::uint64_t file_length) {
  const bool hidden = (h.flags & vyre::FLAG_HIDDEN_VOLUME) != 0;
  if (!vyre::check_volume_layout(h, 0, hidden, file_length)) return;
  if (h.data_offset != vyre::METADATA_SIZE || h.data_offset > file_length) std::abort();
  if (h.data_len > UINT64_MAX - h.data_offset || vyre::slot_count(h.data_len) > UINT32_MAX) std::abort();
  const std::uint64_t data_end = h.data_offset + h.data_len;
  if (hidden ? h.volume_end < data_end : (h.hidden_offset < data_end || h.volume_end < h.hidden_offset))
    std::abort();
}

void check_costs(const vyre::Header& h) {
  const vyre::KdfParams costs{h.m_cost, h.t_cost, h.p_cost};
  auto accepted = vyre::check_kdf_params(costs, kMachineMemory);
  if (!accepted) {
    const auto kind = accepted.error().kind;
    if (kind != vyre::VaultErrorKind::Internal && kind != vyre::VaultErrorKind::Unsupported) std::abort();
    return;
  }
  const std::uint64_t m = costs.m_cost;
  const std::uint64_t default_work =
      std::uint64_t{vyre::DEFAULT_KDF_PARAMS.m_cost} * vyre::DEFAULT_KDF_PARAMS.t_cost;
  if (costs.t_cost == 0 || m < 8 * std::uint64_t{costs.p_cost} || m > vyre::MAX_KDF_M_COST ||
      costs.p_cost > vyre::MAX_KDF_LANES || m * costs.t_cost > vyre::MAX_KDF_WORK_FACTOR * default_work ||
      m * 1024 > kMachineMemory / 2)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_round_trip(input.first(std::min<std::size_t>(size, vyre::HEADER_SIZE)));

  constexpr std::size_t kPair = 2 * vyre::HEADER_SIZE;
  std::vector<std::uint8_t> pair(kPair, 0);
  std::memcpy(pair.data(), data, std::min(size, kPair));
  seal(pair.data());
  if (pair[vyre::HEADER_SIZE + vyre::HEADER_DIGEST_OFFSET] % 2 == 0) seal(pair.data() + vyre::HEADER_SIZE);
  std::uint64_t claimed = 0;
  if (size >= kPair + 8) claimed = vyre::load_u64_le(data + kPair);
  // A file shorter than the pair loses copy B, as a file cut short would.
  if (size < kPair) pair.resize(std::max<std::size_t>(size, vyre::HEADER_SIZE));

  // A copy B past the end of the file is taken to be copy A.
  const auto a = vyre::decode_header(std::span(pair).first(vyre::HEADER_SIZE));
  const auto b = pair.size() >= kPair ? vyre::decode_header(std::span(pair).subspan(vyre::HEADER_SIZE)) : a;
  const MemoryFile file(std::move(pair), claimed);
  const auto chosen = vyre::read_header_copy(file, 0);
  if (!a && !b) {
    if (chosen || chosen.error().kind != vyre::VaultErrorKind::Format) std::abort();
    return 0;
  }
  const bool b_wins = !a || (b && b->write_counter > a->write_counter);
  if (!chosen || chosen->copy != (b_wins ? 1 : 0) || !(chosen->header == (b_wins ? *b : *a))) std::abort();
  check_round_trip(vyre::encode_header(chosen->header));

  const std::uint64_t file_length = *file.length();
  check_layout(chosen->header, file_length);
  check_costs(chosen->header);
  (void)vyre::hidden_header_present(file, 0);
  return 0;
}
