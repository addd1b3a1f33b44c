// The test host serves the same embedded page, with the same policy, plus the page interface.
#include <gtest/gtest.h>

#include "app/shell/page_asset_server.hpp"
#include "page_routes.hpp"

namespace vyre {
namespace {

// Returns the value of the first header whose name matches exactly, case included, or an empty
// string when none does, so a missing header shows up as a failed comparison rather than a crash.
std::string header(const host::HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(HostPageRoutes, ThePageLoadsTheInterfaceFirstAndCarriesTheTokenToItsAssets) {
  // The token holds "+" and "/", which become %2B and %2F when the page puts it in a query string;
  // every reference the test looks for below uses that encoded form.
  const std::string token = "ab12+/";
  auto page = host::serve_page_asset("/index.html", token);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  // The policy the host page carries must equal the one the shared asset server gives for "/", so
  // both hosts apply the same policy.
  const std::string policy = serve_page_asset(embedded_page_assets(), "/").content_security_policy;
  EXPECT_EQ(header(*page, "Content-Security-Policy"), policy);

  const std::string& html = page->body;
  const auto bridge = html.find("<script src=\"/vyre-bridge.js?token=ab12%2B%2F\"></script>");
  ASSERT_NE(bridge, std::string::npos) << html;
  // Every asset the page names is fetched with the token, and after the interface exists.
  for (const auto& [key, stored] : embedded_page_assets().list_assets()) {
    if (key == "/index.html") continue;
    const std::string reference = std::string(key.substr(1)) + "?token=ab12%2B%2F\"";
    const auto at = html.find(reference);
    ASSERT_NE(at, std::string::npos) << key << "\n" << html;
    // Each asset reference must appear later in the HTML than the bridge script tag, so the
    // interface script comes first in the page.
    EXPECT_GT(at, bridge);
    auto asset = host::serve_page_asset(key, token);
    ASSERT_TRUE(asset.has_value()) << key;
    // Only the lengths are compared: the host serves each asset with the size of its embedded
    // bytes.
    EXPECT_EQ(asset->body.size(), embedded_page_assets().lookup_asset(key)->size());
  }
  // "/" must give exactly the same HTML as "/index.html", token placement included.
  EXPECT_EQ(host::serve_page_asset("/", token)->body, html);
}

TEST(HostPageRoutes, ServesTheInterfaceScriptAndNothingOutsideThePage) {
  auto bridge = host::serve_page_asset("/vyre-bridge.js", "t");
  ASSERT_TRUE(bridge.has_value());
  EXPECT_EQ(bridge->content_type, "text/javascript; charset=utf-8");
  EXPECT_NE(bridge->body.find("__VYRE__"), std::string::npos);
  EXPECT_NE(bridge->body.find("plugin:opener|open_url"), std::string::npos);
  for (std::string_view path : {"/nope.js", "/assets/", "/INDEX.HTML", "/../etc/passwd"}) {
    EXPECT_FALSE(host::serve_page_asset(path, "t").has_value()) << path;
  }
}

}  // namespace
}  // namespace vyre
