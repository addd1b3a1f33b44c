// The page's files (one page, one script, one style sheet) embedded in the program in the build's
// stored form (app/shell/stored_asset.hpp), with the script hashes for the content security
// policy. Read-only constant data;
// every operation works on its own buffers, so any thread may call any of them at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vyre {

enum class CspHashKind { Script, Style };

// A hash source as written in a policy: 'sha256-<base64 of the digest>', 53 characters.
struct CspHashSource {
  CspHashKind kind;
  std::string_view text;
};

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/index-….js": exact, case-sensitive
  std::span<const std::uint8_t> stored;  // the file in the build's stored form
};

struct PageScriptHashes {
  std::string_view page_key;
  std::span<const CspHashSource> hashes;
};

struct AssetTableData {
  std::span<const EmbeddedAsset> asset_files;
  std::span<const CspHashSource> global_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;
};

class AssetTable {
 public:
  explicit constexpr AssetTable(const AssetTableData& data) : data_(data) {}

  // Nothing to prepare: entries are decoded on request.
  void prepare_assets() const {}

  // The file's contents, unpacked from the stored form, or nothing for an unknown key or an
  // entry that does not unpack completely. Every call decodes anew into a buffer the caller owns.
  std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view key) const;

  // Every entry as its key and its stored bytes.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_assets() const;

  // The global script hashes, then the page's own ones (none for an unknown page).
  std::vector<CspHashSource> script_hashes_for_page(std::string_view page_key) const;

 private:
  AssetTableData data_;
};

// The table built from the page of this build (or a placeholder page when it was not built).
const AssetTable& embedded_page_assets();

}  // namespace vyre
