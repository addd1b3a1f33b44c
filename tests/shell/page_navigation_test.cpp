/*
 * Checks the two navigation helpers. is_page_address decides whether a URI lies under the page's
 * origin. page_request_path turns such a URI into the path and query the asset server receives,
 * and gives nothing for any other origin.
 */
#include "app/shell/page_navigation.hpp"

#include <gtest/gtest.h>

namespace vyre {
namespace {

TEST(PageNavigation, OnlyThePagesOwnOriginIsThePage) {
  struct Case {
    std::string_view uri;
    bool page;
  };
  // The origin ends in "/", so a URI matches only when the host ends exactly there. Longer hosts,
  // userinfo, a port, another scheme or upper-case letters all fall outside it.
  constexpr std::string_view origin = "http://vyrestone.localhost/";
  const Case cases[] = {
      {"http://vyrestone.localhost/", true},
      {"http://vyrestone.localhost/index.html?x=1#top", true},
      {"http://vyrestone.localhost/assets/index-abc.js", true},
      {"http://vyrestone.localhost", false},  // engines always add the "/"
      {"http://vyrestone.localhost.evil.example/", false},
      {"http://vyrestone.localhost@evil.example/", false},
      {"http://vyrestone.localhost:8080/", false},
      {"https://vyrestone.localhost/", false},
      {"HTTP://VYRESTONE.LOCALHOST/", false},
      {"file:///C:/Users/me/secret.txt", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_address(c.uri, origin), c.page) << c.uri;
  // An origin given without its closing "/" would admit longer hosts: it admits nothing.
  EXPECT_FALSE(is_page_address("vyre://localhost.evil/", "vyre://localhost"));
  EXPECT_TRUE(is_page_address("vyre://localhost/index.html", "vyre://localhost/"));
}

TEST(PageNavigation, RequestPathKeepsPathAndQueryOfThePageOnly) {
  constexpr std::string_view origin = "http://vyrestone.localhost/";
  // The result keeps the origin's closing "/" as the leading slash of the path, so the bare origin
  // maps to "/".
  EXPECT_EQ(page_request_path("http://vyrestone.localhost/", origin), "/");
  EXPECT_EQ(page_request_path("http://vyrestone.localhost/assets/a.js?v=1", origin), "/assets/a.js?v=1");
  EXPECT_EQ(page_request_path("http://other.localhost/assets/a.js", origin), std::nullopt);
}

}  // namespace
}  // namespace vyre
