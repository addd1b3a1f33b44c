// Header decoding over arbitrary bytes: any input either decodes or is refused, and a copy
// that decodes re-encodes to the same bytes apart from the zero area the reader ignores.
// Inputs are tried as given and, so the fuzzer gets past the digest, as a 4096-byte copy
// with the magic, version and digest filled in.
#include <openssl/sha.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/header.hpp"

namespace {

void check(std::span<const std::uint8_t> bytes) {
  auto header = vyre::decode_header(bytes);
  if (!header) return;
  const vyre::HeaderBytes again = vyre::encode_header(*header);
  if (std::memcmp(again.data(), bytes.data(), 228) != 0) std::abort();
  auto round_trip = vyre::decode_header(again);
  if (!round_trip || !(*round_trip == *header)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::span(data, size));

  vyre::HeaderBytes sealed{};
  std::memcpy(sealed.data(), data, std::min<std::size_t>(size, sealed.size()));
  std::memcpy(sealed.data(), "VYRE\x01\x00\x00\x00", 8);
  SHA256(sealed.data(), vyre::HEADER_DIGEST_OFFSET, sealed.data() + vyre::HEADER_DIGEST_OFFSET);
  check(sealed);
  return 0;
}
