// "check_update" against a release manifest served on the loopback interface.
#include <gtest/gtest.h>

#include "app/commands/semver.hpp"
#include "app/commands/update_check.hpp"
#include "command_harness.hpp"
#include "local_http_server.hpp"

namespace vyre::test {
namespace {

UpdateCheckConfig loopback_config(const std::string& url) {
  UpdateCheckConfig config;
  config.endpoints = {url};
  config.current_version = "1.1.1";
  config.allow_loopback_http = true;
  config.connect_timeout = std::chrono::seconds(2);
  config.total_timeout = std::chrono::seconds(5);
  return config;
}

std::string manifest(const std::string& version, const char* notes = nullptr) {
  nlohmann::json m = {{"version", version},
                      {"platforms", {{"windows-x86_64", {{"url", "https://x/y.zip"}, {"signature", "s"}}}}}};
  if (notes) m["notes"] = notes;
  return m.dump();
}

TEST(CheckUpdate, AnswersOnlyANewerRelease) {
  const std::tuple<std::string, const char*, const char*> cases[] = {
      {manifest("1.2.0", "修复"), nullptr, R"({"version":"1.2.0","notes":"修复"})"},
      {manifest("1.1.2"), nullptr, R"({"version":"1.1.2","notes":""})"},
      {manifest("1.1.1"), nullptr, "null"},
      {manifest("1.0.9"), nullptr, "null"},
      {manifest("1.1.1-rc.1"), nullptr, "null"},
      {"{]", "检查更新失败：", nullptr},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{}}})", "检查更新失败：", nullptr},
  };
  for (const auto& [body, error_prefix, answer] : cases) {
    SCOPED_TRACE(body);
    LocalHttpServer server(200, body);
    CommandHarness h;
    h.context().update_check = loopback_config(server.url());
    auto result = h.invoke("check_update");
    if (answer) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, answer);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(error_prefix)) << result.error();
    }
  }
}

TEST(CheckUpdate, FailuresCarryTheirPrefix) {
  CommandHarness h;
  {
    LocalHttpServer server(500, "oops");
    h.context().update_check = loopback_config(server.url());
    EXPECT_TRUE(h.error("check_update").starts_with("检查更新失败：更新服务器返回状态 500"));
  }
  // Nothing listens there any more.
  EXPECT_TRUE(h.error("check_update").starts_with("检查更新失败："));

  // Plain HTTP is refused unless the test switch is on; the product only speaks HTTPS.
  auto config = loopback_config("http://127.0.0.1:9/latest.json");
  config.allow_loopback_http = false;
  h.context().update_check = config;
  EXPECT_TRUE(h.error("check_update").starts_with("升级组件初始化失败："));
  h.context().update_check.reset();
  EXPECT_TRUE(h.error("check_update").starts_with("升级组件初始化失败："));
}

TEST(CheckUpdate, ProductConfigurationPreparesOverHttpsOnly) {
  const auto config = product_update_check_config();
  EXPECT_TRUE(config.endpoints.at(0).starts_with("https://"));
  EXPECT_FALSE(config.allow_loopback_http);
  EXPECT_TRUE(UpdateChecker::prepare(config).has_value());
}

TEST(CheckUpdate, ManifestSizeIsCapped) {
  LocalHttpServer server(200, manifest("9.9.9", std::string(4096, 'n').c_str()));
  CommandHarness h;
  auto config = loopback_config(server.url());
  config.max_manifest_bytes = 1024;
  h.context().update_check = config;
  EXPECT_TRUE(h.error("check_update").starts_with("检查更新失败：")) ;
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",     "1.0.0",
                           "1.0.1",        "1.10.0",        "v2.0.0+build.7"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]);
    auto b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
  }
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "x.y.z", ""})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace vyre::test
