// "check_update" against a release manifest served on the loopback interface.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include <algorithm>

#include "app/commands/semver.hpp"
#include "app/commands/update_check.hpp"
#include "app/config/package_info.hpp"
#include "app/config/update_settings.hpp"
#include "command_harness.hpp"
#include "local_http_server.hpp"
#include "loopback_tls_identity.hpp"
#include "proxy_test_cases.hpp"
#include "scoped_environment.hpp"

namespace vyre::test {
namespace {

// The product's own configuration, asking a manifest on the loopback interface instead.
UpdateCheckConfig loopback_config(const std::string& url) {
  UpdateCheckConfig config = product_update_check_config();
  config.endpoints = {url};
  config.current_version = "1.1.1";
  config.allow_loopback_http = true;
  config.connect_timeout = std::chrono::seconds(5);
  config.total_timeout = std::chrono::seconds(20);
  return config;
}

std::string manifest(const std::string& version, const char* notes = nullptr) {
  nlohmann::json m = {{"version", version},
                      {"platforms", {{std::string(UPDATE_SETTINGS.target), {{"url", "https://x/y.zip"}, {"signature", "s"}}}}}};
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
      {R"({"version":"2.0.0","platforms":{"other-platform":{}}})", "检查更新失败：", nullptr},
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

// Standard base64 (with padding) to bytes, for looking into the configured key.
std::string base64_bytes(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  out.resize(static_cast<std::size_t>(std::max(n, 0)) - std::count(text.begin(), text.end(), '='));
  return out;
}

TEST(CheckUpdate, TheShippedConfigurationIsComplete) {
  // The shell takes exactly this configuration.
  const auto config = product_update_check_config();
  EXPECT_EQ(config.endpoints, std::vector<std::string>{std::string(UPDATE_SETTINGS.endpoint)});
  EXPECT_TRUE(config.endpoints.at(0).starts_with("https://"));
  EXPECT_TRUE(config.endpoints.at(0).ends_with("/downloads/vyrestone/latest.json"));
  EXPECT_EQ(config.current_version, PACKAGE_INFO.version);
  EXPECT_EQ(config.target, UPDATE_SETTINGS.target);
  EXPECT_FALSE(config.allow_loopback_http);
  EXPECT_TRUE(config.ca_certificates_pem.empty());
  EXPECT_TRUE(UpdateChecker::prepare(config).has_value());

  // The release key: 152 base64 characters of a two-line minisign public-key file whose comment
  // names the id that the key line carries.
  EXPECT_EQ(config.pubkey, UPDATE_SETTINGS.pubkey);
  ASSERT_EQ(config.pubkey.size(), 152u);
  const std::string file = base64_bytes(config.pubkey);
  ASSERT_TRUE(file.ends_with('\n'));
  const std::size_t cut = file.find('\n');
  const std::string comment = file.substr(0, cut);
  const std::string key = base64_bytes(file.substr(cut + 1, file.size() - cut - 2));
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(comment.starts_with(prefix)) << comment;
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::string id;  // the key id as minisign prints it: a little-endian 64-bit number in hex
  for (int i = 9; i >= 2; --i) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(key[static_cast<std::size_t>(i)]);
    id += hex[byte >> 4];
    id += hex[byte & 15];
  }
  EXPECT_EQ(comment.substr(prefix.size()), id);

  // Without a well-formed key the checker is not prepared at all.
  for (const std::string& bad : {std::string(), std::string("not base64!"), config.pubkey.substr(0, 148),
                                std::string("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo=")}) {
    auto broken = config;
    broken.pubkey = bad;
    auto prepared = UpdateChecker::prepare(broken);
    ASSERT_FALSE(prepared) << bad;
    EXPECT_EQ(prepared.error(), "更新公钥无效");
  }
}

// An HTTPS server on 127.0.0.1 that answers the manifest on "/latest.json" and sends every other
// path on with a redirect to the address in `redirects`.
class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer(const LoopbackTlsIdentity& identity, std::string body,
                      std::map<std::string, std::string> redirects)
      : server_(identity.cert.get(), identity.key.get()) {
    server_.Get("/latest.json", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    server_.Get(".*", [redirects](const httplib::Request& req, httplib::Response& res) {
      if (const auto to = redirects.find(req.path); to != redirects.end()) return res.set_redirect(to->second);
      res.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the loop accepts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackHttpsServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(CheckUpdate, RedirectsStayOnHttps) {
  const LoopbackTlsIdentity identity;
  LocalHttpServer plain(200, manifest("9.9.9"));
  LoopbackHttpsServer server(identity, manifest("9.9.8"),
                             {{"/moved.json", "/latest.json"}, {"/off-https.json", plain.url("/latest.json")}});
  CommandHarness h;
  auto config = product_update_check_config();
  config.ca_certificates_pem = identity.pem;
  config.connect_timeout = std::chrono::seconds(5);
  config.total_timeout = std::chrono::seconds(20);

  // Over HTTPS, also through a redirect that stays on HTTPS, the manifest is read.
  config.endpoints = {server.url("/moved.json")};
  h.context().update_check = config;
  EXPECT_EQ(h.invoke("check_update"), CommandAnswer(R"({"version":"9.9.8","notes":""})"));

  // A redirect to plain HTTP is refused before anything is asked there.
  config.endpoints = {server.url("/off-https.json")};
  h.context().update_check = config;
  const std::string refused = h.error("check_update");
  EXPECT_TRUE(refused.starts_with("检查更新失败：")) << refused;
  EXPECT_EQ(plain.requests(), 0);
}

TEST(CheckUpdate, ManifestSizeIsCapped) {
  LocalHttpServer server(200, manifest("9.9.9", std::string(4096, 'n').c_str()));
  CommandHarness h;
  auto config = loopback_config(server.url());
  config.max_manifest_bytes = 1024;
  h.context().update_check = config;
  // The answer announces its length, so the cap refuses it before its body is read.
  EXPECT_EQ(h.error("check_update"), "检查更新失败：更新清单过大");
}

// Checks that wait on a server keep no thread from the other commands: with more checks waiting
// than the blocking pool has threads, a vault is still created and the settings read.
TEST(CheckUpdate, ChecksWaitingOnTheNetworkHoldUpNoOtherCommand) {
  // Connections are taken into the listening queue and never answered.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 256), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  std::atomic<int> answered{0};
  {
    CommandHarness h;
    auto config = loopback_config("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json");
    config.total_timeout = std::chrono::minutes(10);  // past the harness's wait for an answer
    h.context().update_check = config;
    constexpr int checks = 80;  // more than either pool's threads
    for (int i = 0; i < checks; ++i) {
      CommandRequest request{"check_update", CommandArgs{Json::object(), false},
                             Responder([&answered](CommandAnswer) { ++answered; })};
      ASSERT_TRUE(command_dispatcher(h.context(), std::move(request)));
    }
    h.create_vault();
    EXPECT_TRUE(h.ok("get_settings").is_object());
    EXPECT_EQ(answered.load(), 0) << "the checks were still waiting";
    ::close(listener);  // the waiting connections are reset, and the checks end
  }
  EXPECT_EQ(answered.load(), 80);
}

// A proxy variable whose value cannot be read fails the check in libcurl's words, the words the
// Windows form gives for the same value in the system's settings; the check never goes direct.
TEST(CheckUpdate, AMalformedProxyIsAnErrorNeverADirectConnection) {
  LocalHttpServer server(200, manifest("9.9.9"));
  CommandHarness h;
  h.context().update_check = loopback_config(server.url());
  for (const std::string_view value : MALFORMED_PROXY_VALUES) {
    SCOPED_TRACE(value);
    const ScopedEnvironment proxy("http_proxy", std::string(value));
    EXPECT_EQ(h.error("check_update"), "检查更新失败：无法连接更新服务器（" + malformed_proxy_text(value) + "）");
  }
  EXPECT_EQ(server.requests(), 0);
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
