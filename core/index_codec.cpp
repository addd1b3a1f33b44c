#include "core/index_codec.hpp"

namespace vyre {

std::expected<std::vector<std::uint8_t>, std::string> encode_manifest(const Manifest&) {
  return std::unexpected(std::string("not yet available"));
}

std::optional<Manifest> cbor_manifest_reader(std::span<const std::uint8_t>) { return std::nullopt; }

}  // namespace vyre
