/*
 * Answers queries on the constant asset table: it finds a file by exact key and unpacks it, lists
 * the stored entries without decoding them, and joins the global script hashes with a page's own.
 */
#include "app/shell/asset_table.hpp"

#include "app/shell/stored_asset.hpp"

namespace vyre {

std::optional<std::vector<std::uint8_t>> AssetTable::lookup_asset(std::string_view key) const {
  for (const auto& asset : data_.asset_files) {
    // The first entry with an equal key decides the answer, even when it fails to unpack.
    if (asset.key == key) return unpack_stored_asset(asset.stored);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetTable::list_assets()
    const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(data_.asset_files.size());
  for (const auto& asset : data_.asset_files) out.emplace_back(asset.key, asset.stored);
  return out;
}

std::vector<CspHashSource> AssetTable::script_hashes_for_page(std::string_view page_key) const {
  std::vector<CspHashSource> out(data_.global_script_hashes.begin(),
                                 data_.global_script_hashes.end());
  for (const auto& page : data_.page_script_hashes) {
    // Every page entry with an equal key appends its hashes, in table order.
    if (page.page_key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

}  // namespace vyre
