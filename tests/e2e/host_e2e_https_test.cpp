// The update check over HTTPS on the Linux host and, when VYRE_E2E_WINDOWS_HOST names it, the
// Windows host under Wine (TLS through Schannel there): the manifest is read from a loopback
// server whose certificate the given anchor vouches for, and refused from one it does not.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_under_test.hpp"
#include "loopback_tls_identity.hpp"

namespace vyre::e2e {
namespace {

using nlohmann::json;

// An HTTPS server on 127.0.0.1 that answers every GET with the manifest of a release older than
// any the hosts run.
class ManifestHttpsServer {
 public:
  explicit ManifestHttpsServer(const test::LoopbackTlsIdentity& identity)
      : server_(identity.cert.get(), identity.key.get()) {
    server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"0.0.0","url":"https://example.invalid/v.zip"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the loop accepts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ManifestHttpsServer() {
    server_.stop();
    thread_.join();
  }
  ManifestHttpsServer(const ManifestHttpsServer&) = delete;
  ManifestHttpsServer& operator=(const ManifestHttpsServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/m.json"; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

std::vector<HostUnderTest::System> systems() {
  std::vector<HostUnderTest::System> all = {HostUnderTest::System::Linux};
  if (const char* windows = std::getenv("VYRE_E2E_WINDOWS_HOST"); windows != nullptr && *windows != '\0')
    all.push_back(HostUnderTest::System::Windows);
  return all;
}

TEST(HostHttpsUpdate, TheManifestIsReadOnlyFromAServerTheAnchorVouchesFor) {
  const test::LoopbackTlsIdentity trusted;
  const test::LoopbackTlsIdentity stranger;  // the same name, another key: an impostor
  ManifestHttpsServer genuine(trusted);
  ManifestHttpsServer impostor(stranger);
  ASSERT_NE(genuine.port(), 0);
  ASSERT_NE(impostor.port(), 0);

  const WorkFolder folder("vyre-e2e-https");
  const std::filesystem::path anchor = folder / "anchor.pem";
  std::ofstream(anchor, std::ios::binary) << trusted.pem;

  for (const HostUnderTest::System system : systems()) {
    const bool on_linux = system == HostUnderTest::System::Linux;
    const std::string program = on_linux ? VYRE_TEST_HOST_BINARY : std::getenv("VYRE_E2E_WINDOWS_HOST");
    std::string anchor_path = anchor.string();
    if (!on_linux) anchor_path = "Z:" + std::regex_replace(anchor_path, std::regex("/"), "\\");
    for (const auto& [server, vouched] : {std::pair{&genuine, true}, std::pair{&impostor, false}}) {
      HostUnderTest host(system, program, HostUnderTest::TEST_KDF, HostUnderTest::Prefix::StartAtOnce,
                         HostUnderTest::Input::Pipe,
                         {"VYRE_TEST_UPDATE_URL=" + server->url(), "VYRE_TEST_UPDATE_CA=" + anchor_path});
      SCOPED_TRACE(std::string(host.name()) + (vouched ? ", the genuine server" : ", the impostor"));
      ASSERT_FALSE(host.start_failure()) << *host.start_failure();
      const json checked = host.invoke("check_update");
      if (vouched) {
        EXPECT_EQ(checked.value("ok", false), true) << checked.dump();
        EXPECT_TRUE(checked.contains("value") && checked["value"].is_null()) << checked.dump();
      } else {
        EXPECT_EQ(checked.value("ok", true), false) << checked.dump();
        EXPECT_TRUE(checked.value("error", std::string()).starts_with("检查更新失败：无法连接更新服务器（"))
            << checked.dump();
      }
    }
  }
}

}  // namespace
}  // namespace vyre::e2e
