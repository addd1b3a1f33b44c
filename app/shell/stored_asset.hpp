// The page's files as the program stores them: Brotli streams where the system's Brotli decoder
// is linked (Linux), the files themselves where the build links no decoder (Windows). Each build
// links the one unpacker of its stored form: stored_asset_brotli.cpp or stored_asset_plain.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vyre {

enum class AssetStorage { Brotli, Plain };

// A file's contents from its stored entry, or nothing for an entry that is not one complete
// stream. Decodes anew into a buffer the caller owns; safe from any thread.
std::optional<std::vector<std::uint8_t>> unpack_stored_asset(std::span<const std::uint8_t> stored);

}  // namespace vyre
