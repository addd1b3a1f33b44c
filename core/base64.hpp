// Base64 (RFC 4648, standard alphabet, padded): the images of the preview and the release key
// of the update check. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vyre {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Nothing unless `text` is whole, padded base64 (a length that is a multiple of 4, only the
// alphabet, '=' only as the last one or two characters).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vyre
