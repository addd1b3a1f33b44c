// The page's Brotli streams through the Windows build of the decoder: every file of the fixture
// page decodes to its bytes, and a stream cut short is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/asset_table.hpp"

namespace vyre_test {
const vyre::AssetTable& fixture_assets();
}

namespace vyre {
namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PageAssets, EveryFixtureFileDecodesToItsBytes) {
  // The fixture folder, reached through Wine's drive for the Linux root.
  const std::filesystem::path folder(VYRE_FIXTURE_DIST);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) files += entry.is_regular_file();
  const auto listed = vyre_test::fixture_assets().list_assets();
  ASSERT_EQ(listed.size(), files);
  for (const auto& [key, stored] : listed) {
    SCOPED_TRACE(std::string(key));
    const auto decoded = vyre_test::fixture_assets().lookup_asset(key);
    ASSERT_TRUE(decoded);
    const auto expected = read_bytes(folder / std::string(key.substr(1)));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(*decoded, expected);
  }
  EXPECT_FALSE(vyre_test::fixture_assets().lookup_asset("/missing.js"));
}

TEST(PageAssets, AStreamCutShortIsRefused) {
  const auto listed = vyre_test::fixture_assets().list_assets();
  ASSERT_FALSE(listed.empty());
  const auto stream = listed.front().second;
  ASSERT_GT(stream.size(), 2u);
  const EmbeddedAsset cut[] = {{"/cut", stream.first(stream.size() - 1)}};
  const AssetTable table(AssetTableData{.asset_files = cut, .global_script_hashes = {}, .page_script_hashes = {}});
  EXPECT_FALSE(table.lookup_asset("/cut"));
}

}  // namespace
}  // namespace vyre
