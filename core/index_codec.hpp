// CBOR encoding of the index records (encode_manifest) and the strict reader of an index
// body (cbor_manifest_reader). Pure functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/manifest.hpp"

namespace vyre {

// Deepest nesting the reader allows: an item that would open this level is refused.
inline constexpr std::size_t CBOR_DEPTH_LIMIT = 128;

// Writes the Manifest in the one form we store: definite-length maps with short text keys in
// schema order and shortest heads. The error is a text for index_encode_error (only an
// allocation failure can produce one).
std::expected<std::vector<std::uint8_t>, std::string> encode_manifest(const Manifest& manifest);

// Reads the decrypted body of one index copy. Accepts the writer's form and the other CBOR
// forms of the same records (field-index keys, array records, indefinite lengths, tags,
// unknown keys skipped); anything else yields nullopt. The reason for a rejection is
// deliberately not reported: a bad body only disqualifies its copy.
std::optional<Manifest> cbor_manifest_reader(std::span<const std::uint8_t> body);

}  // namespace vyre
