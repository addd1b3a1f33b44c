/*
 * Checks the embedded asset table against the files it was built from: the listed keys, the
 * decoded bytes and the script hashes must match a page folder exactly. It is run on a fixture
 * table and on the built page, which is replaced by a placeholder when no page was built. Lookups
 * must match keys exactly and give a fresh buffer each time. Stored entries that are not one
 * complete compressed stream must decode to nothing. The bundle collector must give the
 * placeholder, with no script hash, when a folder has no index.html.
 */
#include "app/shell/asset_table.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "app/shell/asset_bundle.hpp"

namespace vyre_test {
const vyre::AssetTable& fixture_assets();
}

namespace vyre {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of a page folder, keyed as the table keys them.
std::map<std::string, std::vector<std::uint8_t>> files_of(const fs::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      // Keys are "/" plus the path relative to the folder with forward slashes, so
      // "dist/assets/app.js" becomes "/assets/app.js", matching the table's own key form.
      out["/" + entry.path().lexically_relative(dir).generic_string()] = read_bytes(entry.path());
    }
  }
  return out;
}

// Written independently of the build tool: SHA-256, base64, quoted policy form.
std::string expected_hash_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  // The 32 digest bytes become 44 base64 characters, which fit in the 64-byte buffer with room for
  // the terminating NUL that EVP_EncodeBlock writes.
  int n = EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

void expect_table_matches_folder(const AssetTable& table, const fs::path& dir) {
  const auto files = files_of(dir);
  const auto listed = table.list_assets();
  // Equal counts plus the find for each listed key below mean the table and the folder hold
  // exactly the same key set.
  ASSERT_EQ(listed.size(), files.size());
  std::vector<std::string> scripts;
  for (const auto& [key, stored] : listed) {
    SCOPED_TRACE(std::string(key));
    auto it = files.find(std::string(key));
    ASSERT_NE(it, files.end());
    EXPECT_FALSE(stored.empty());
    auto decoded = table.lookup_asset(key);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, it->second);
    // Hashes are collected in listing order, and the comparison below is order-sensitive, so the
    // page hashes must follow the order of the listed .js keys.
    if (key.ends_with(".js")) scripts.push_back(expected_hash_source(it->second));
  }
  // The policy admits exactly the scripts that are served, whatever page asks.
  for (std::string_view page : {"/index.html", "/other.html"}) {
    std::vector<std::string> hashes;
    for (const auto& hash : table.script_hashes_for_page(page)) {
      EXPECT_EQ(hash.kind, CspHashKind::Script);
      // A 44-character base64 digest plus "'sha256-" (8) and the closing quote (1) gives 53.
      EXPECT_EQ(hash.text.size(), 53u);
      hashes.emplace_back(hash.text);
    }
    EXPECT_EQ(hashes, scripts);
  }
}

TEST(AssetTable, DecodesToTheExactFilesOfThePageFolder) {
  expect_table_matches_folder(vyre_test::fixture_assets(), VYRE_FIXTURE_DIST);
}

TEST(AssetTable, TheBuiltPageIsEmbeddedByteForByte) {
  const fs::path dist = VYRE_UI_DIST;
  // Without a built page the embedded table holds the placeholder page; the test checks its text
  // and then skips instead of comparing.
  if (!fs::exists(dist / "index.html")) {
    auto page = embedded_page_assets().lookup_asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(std::string(page->begin(), page->end()).find("was not built"), std::string::npos);
    GTEST_SKIP() << "the page is not built; the placeholder is embedded";
  }
  expect_table_matches_folder(embedded_page_assets(), dist);
}

TEST(AssetTable, LooksUpKeysExactly) {
  const auto& table = vyre_test::fixture_assets();
  for (std::string_view key : {"/INDEX.HTML", "index.html", "/assets/", "/assets", "",
                               "/assets/app-T3st.js/", "/assets/../index.html"}) {
    EXPECT_FALSE(table.lookup_asset(key).has_value()) << key;
  }
  auto first = table.lookup_asset("/assets/nested/data.json");
  auto second = table.lookup_asset("/assets/nested/data.json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Equal contents at different addresses show that each lookup decodes into a buffer of its own.
  EXPECT_NE(first->data(), second->data());
}

TEST(AssetTable, AnEntryThatIsNotOneCompleteStreamGivesNothing) {
  // Large enough that the decoder hands out its output in several pieces.
  std::vector<std::uint8_t> big(1 << 20);
  std::mt19937 random{7};
  for (std::size_t i = 0; i < big.size(); ++i) {
    // Alternating 2048-byte runs of random and patterned bytes give output that compresses, but
    // not to a trivial size.
    big[i] = static_cast<std::uint8_t>(i % 4096 < 2048 ? random() : i);
  }
  const auto good = brotli_compress(big);
  // Dropping the last 10 bytes and appending one zero byte give a stream that ends early and one
  // with bytes after its end; both, like the garbage entry, must give nullopt.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 10);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5};
  const EmbeddedAsset files[] = {
      {"/good", good}, {"/truncated", truncated}, {"/trailing", trailing}, {"/garbage", garbage}};
  const AssetTable table{AssetTableData{.asset_files = files}};

  auto decoded = table.lookup_asset("/good");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, big);
  for (std::string_view key : {"/truncated", "/trailing", "/garbage"}) {
    EXPECT_FALSE(table.lookup_asset(key).has_value()) << key;
  }
}

TEST(AssetBundle, AFolderWithoutABuiltPageGivesThePlaceholderAndNoScriptHash) {
  const fs::path dir = fs::temp_directory_path() / ("vyre-no-page-" + std::to_string(::getpid()));
  fs::create_directories(dir / "assets");
  std::ofstream(dir / "assets" / "stale.js") << "alert(1)";
  // A folder that does not exist and a folder holding only a stale script must both give the
  // placeholder, and the stale script must not be included or hashed.
  for (const fs::path& folder : {dir / "missing", dir}) {
    SCOPED_TRACE(folder.string());
    const auto bundle = collect_asset_bundle(folder);
    EXPECT_TRUE(bundle.placeholder);
    ASSERT_EQ(bundle.files.size(), 1u);
    EXPECT_EQ(bundle.files[0].key, "/index.html");
    EXPECT_TRUE(bundle.global_script_hashes.empty());
    const std::string html(bundle.files[0].contents.begin(), bundle.files[0].contents.end());
    EXPECT_NE(html.find("was not built"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vyre
