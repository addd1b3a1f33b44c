/*
 * Checks the shared page asset server against the fixture asset table from vyre_test. Request
 * paths are mapped to stored keys and content types. Every response, found or not, must carry the
 * same Content-Security-Policy, built with the page's script hash. The header lines a shell sends
 * for that response must hold both headers.
 */
#include "app/shell/page_asset_server.hpp"

#include <gtest/gtest.h>

namespace vyre_test {
const vyre::AssetTable& fixture_assets();
}

namespace vyre {
namespace {

TEST(PageAssetServer, MapsRequestPathsToKeysAndContentTypes) {
  struct Case {
    std::string_view path;
    int status;
    std::string_view content_type;
  };
  // The query and fragment are ignored, so "/index.html?token=abc#top" finds the page. Both "" and
  // "/" mean the page. Keys match case-sensitively, so "/Index.html" gives 404. A miss still has a
  // plain-text body, which is why the body is checked as non-empty in every case.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"", 200, "text/html; charset=utf-8"},
      {"/index.html?token=abc#top", 200, "text/html; charset=utf-8"},
      {"/assets/app-T3st.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/app-T3st.css", 200, "text/css; charset=utf-8"},
      {"/assets/nested/data.json", 200, "application/json"},
      {"/assets/missing.js", 404, "text/plain; charset=utf-8"},
      {"/Index.html", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const auto response = serve_page_asset(vyre_test::fixture_assets(), c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_FALSE(response.body.empty());
  }
}

TEST(PageAssetServer, EveryResponseCarriesThePolicyWithTheScriptHash) {
  const auto& table = vyre_test::fixture_assets();
  // The expected policy ends with the first script hash that the table records for the page, so
  // the page's inline script is the one allowed by hash.
  const std::string hash{table.script_hashes_for_page("/index.html").at(0).text};
  const std::string expected =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "connect-src 'self'; worker-src 'none'; script-src 'self' " + hash;
  for (std::string_view path : {"/", "/assets/app-T3st.css", "/nope"}) {
    const auto response = serve_page_asset(table, path);
    EXPECT_EQ(response.content_security_policy, expected) << path;
    // Whatever the path, the policy never allows eval.
    EXPECT_EQ(response.content_security_policy.find("unsafe-eval"), std::string::npos);
    // The header lines a shell sends carry both, each line ended by CRLF.
    EXPECT_EQ(response_header_lines(response), "Content-Type: " + response.content_type +
                                                   "\r\nContent-Security-Policy: " + expected + "\r\n");
  }
}

}  // namespace
}  // namespace vyre
