// Feeds arbitrary bytes to the index body reader. Whatever it accepts must re-encode to a
// body that reads back as the same Manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/index_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto manifest = vyre::cbor_manifest_reader(std::span(data, size));
  if (!manifest) return 0;
  const auto body = vyre::encode_manifest(*manifest);
  if (!body) std::abort();
  const auto again = vyre::cbor_manifest_reader(*body);
  if (!again || !(*again == *manifest)) std::abort();
  return 0;
}
