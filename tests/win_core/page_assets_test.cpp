// The page as the Windows build stores it: every file of the fixture page, embedded as the shell
// embeds the real one, is stored as it is (the program links no Brotli decoder) and served whole
// and byte-exact, with its content type and the page's policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/asset_table.hpp"
#include "app/shell/page_asset_server.hpp"

namespace vyre_test {
const vyre::AssetTable& fixture_assets();
}

namespace vyre {
namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PageAssets, EveryFixtureFileIsStoredAndServedWholeAndByteExact) {
  // The fixture folder, reached through Wine's drive for the Linux root.
  const std::filesystem::path folder(VYRE_FIXTURE_DIST);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) files += entry.is_regular_file();
  const auto& table = vyre_test::fixture_assets();
  const auto listed = table.list_assets();
  ASSERT_EQ(listed.size(), files);
  for (const auto& [key, stored] : listed) {
    SCOPED_TRACE(std::string(key));
    const auto expected = read_bytes(folder / std::string(key.substr(1)));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), expected);
    const auto response = serve_page_asset(table, key);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, content_type_for_key(key));
    EXPECT_EQ(response.body, expected);
    EXPECT_EQ(response.content_security_policy, page_not_found(table).content_security_policy);
  }
  // The page itself by the origin's root, and an unknown file as not found.
  EXPECT_EQ(serve_page_asset(table, "/?first=1").body, read_bytes(folder / "index.html"));
  EXPECT_EQ(serve_page_asset(table, "/missing.js").status, 404);
  EXPECT_FALSE(table.lookup_asset("/missing.js"));
}

}  // namespace
}  // namespace vyre
