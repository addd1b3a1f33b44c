// Build-time side of the embedded page: reads the page's build output, stores every file in the
// build's form (Brotli-compressed, or as it is) and computes the script hashes, then writes the C++ table the program carries. Used by the
// asset embedder tool and its tests; plain functions without shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/stored_asset.hpp"

namespace vyre {

struct BundledFile {
  std::string key;  // "/" + path inside the output folder, "/" separators
  std::vector<std::uint8_t> contents;
  std::vector<std::uint8_t> stored;  // one Brotli stream (quality 11, 22-bit window) or the contents
};

struct AssetBundle {
  std::vector<BundledFile> files;                 // sorted by key
  std::vector<std::string> global_script_hashes;  // one per script file, in key order
  bool placeholder = false;                       // the page had not been built
};

// The page the program shows when it was built before the page itself.
std::string placeholder_page_html();

// SHA-256 of the bytes as a policy hash source: 'sha256-<base64>'.
std::string sha256_hash_source(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes);

// Every regular file under dist_dir; a missing folder, or one without "index.html", gives the
// placeholder page alone, so a build before the page is built still has something honest to
// show. Each file is stored in the form given. Throws std::runtime_error when a file cannot be
// read or compressed (a build error).
AssetBundle collect_asset_bundle(const std::filesystem::path& dist_dir,
                                 AssetStorage storage = AssetStorage::Brotli);

// The C++ source defining `table_function` (returning `const vyre::AssetTable&`).
std::string render_asset_table_source(const AssetBundle& bundle, std::string_view table_function);

}  // namespace vyre
