// The system's proxy for an address (its texts are read as proxy_text_win32_test.cpp shows):
// the settings' order (the user's configuration script, the user's named proxy, the machine's
// WinHTTP setting) against settings this test writes into the registry, with a configuration
// script served on loopback; and the update check's transfer going through the proxy they name.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/audit_upload.hpp"
#include "app/commands/manifest_fetch.hpp"
#include "app/platform/system_proxy_win32.hpp"
#include "proxy_test_cases.hpp"
#include "win_core/loopback_proxy_servers.hpp"
#include "win_core/proxy_settings_registry.hpp"

namespace vyre {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using test::GO_DIRECT;
using test::machine_settings;
using test::ScriptServer;
using test::Serving;
using test::SocksServer;
using test::USE_NAMED_PROXY;
using test::USE_SCRIPT;
using test::user_settings;
using win32::PROXY_DISCOVERY_TIMED_OUT_TEXT;
using win32::system_proxy_for;

struct UrlCase {
  std::string url;
  std::optional<std::string> proxy;
};

class SystemProxyFor : public ::testing::Test {
 protected:
  void configure(const std::vector<BYTE>& user, const std::vector<BYTE>& machine) {
    ASSERT_TRUE(settings_.set(user, machine));
  }
  static void expect_proxies(const std::vector<UrlCase>& cases) {
    for (const UrlCase& c : cases) {
      const auto proxy = system_proxy_for(c.url, 5s);
      ASSERT_TRUE(proxy) << c.url << ": " << proxy.error();
      EXPECT_EQ(*proxy, c.proxy) << c.url;
    }
  }

 private:
  test::ScopedProxySettings settings_;
};

// The machine's proxy is set too: a bypassed host must go direct, not fall through to it.
TEST_F(SystemProxyFor, UserNamedProxyServesEachSchemeAndItsBypassListGoesDirect) {
  configure(user_settings(GO_DIRECT | USE_NAMED_PROXY, "http=user-proxy.test:3128;https=user-proxy.test:3129",
                          "*.internal.test;<local>"),
            machine_settings(USE_NAMED_PROXY, "machine-proxy.test:8080"));
  expect_proxies({
      {"http://updates.example.com/manifest.json", "http://user-proxy.test:3128"},
      {"https://updates.example.com/manifest.json", "http://user-proxy.test:3129"},
      {"https://build.INTERNAL.test/manifest.json", std::nullopt},
      {"http://intranet/manifest.json", std::nullopt},
      {"ftp://updates.example.com/", std::nullopt},
      // Addresses in forms the transfer reads too: each meets the proxy or the bypass list by
      // the host it really goes to.
      {"http://updates.example.com:000080/manifest.json", "http://user-proxy.test:3128"},
      {"http:///updates.example.com/manifest.json", "http://user-proxy.test:3128"},
      {"http://%75pdates.example.com/manifest.json", "http://user-proxy.test:3128"},
      {"http://[fe80::1%25eth0]/manifest.json", "http://user-proxy.test:3128"},
      {"https://build.%49NTERNAL.test/manifest.json", std::nullopt},
      // The name with its root's dot is the same name; a number is no local name.
      {"https://build.internal.test./manifest.json", std::nullopt},
      {"https://build.internal.test%2E/manifest.json", std::nullopt},
      {"http://%32130706433/manifest.json", "http://user-proxy.test:3128"},
      {"http://%30/manifest.json", "http://user-proxy.test:3128"},
  });
}

TEST_F(SystemProxyFor, MachineSettingServesWhenTheUserNamesNoProxy) {
  configure(user_settings(GO_DIRECT), machine_settings(USE_NAMED_PROXY, "machine-proxy.test:8080", "*.internal.test"));
  expect_proxies({
      {"https://updates.example.com/manifest.json", "http://machine-proxy.test:8080"},
      {"https://build.internal.test/manifest.json", std::nullopt},
  });
}

TEST_F(SystemProxyFor, DirectWhenNothingNamesAProxy) {
  // Wine's WinHTTP takes $http_proxy for the machine's setting when the registry names none.
  if (const char* variable = std::getenv("http_proxy"); variable != nullptr && *variable != '\0')
    GTEST_SKIP() << "http_proxy is set in the environment";
  configure(user_settings(GO_DIRECT), machine_settings(GO_DIRECT));
  expect_proxies({{"https://updates.example.com/manifest.json", std::nullopt}});
}

// A script's DIRECT wins over the proxy the options also name; a script that cannot be fetched
// leaves the named proxy in force.
TEST_F(SystemProxyFor, ConfigurationScriptDecidesBeforeTheNamedProxy) {
  ScriptServer server(
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"direct.example.com\") return \"DIRECT\";\n"
      "  return \"PROXY script-proxy.test:8081; DIRECT\";\n"
      "}\n");
  ASSERT_TRUE(server.listening());
  configure(user_settings(GO_DIRECT | USE_NAMED_PROXY | USE_SCRIPT, "user-proxy.test:3128", "", server.url()),
            machine_settings(GO_DIRECT));
  expect_proxies({
      {"https://updates.example.com/manifest.json", "http://script-proxy.test:8081"},
      {"https://direct.example.com/manifest.json", std::nullopt},
      // The script is asked about the address the transfer goes to, in whatever form it came.
      {"updates.example.com/manifest.json", "http://script-proxy.test:8081"},
      {"http:///updates.example.com/manifest.json", "http://script-proxy.test:8081"},
      {"https://updates.example.com:000443/manifest.json", "http://script-proxy.test:8081"},
      {"https://%64irect.example.com/manifest.json", std::nullopt},
  });

  // A port free again once its server is gone.
  const std::string unreachable = [] { return ScriptServer("").url(); }();
  configure(user_settings(GO_DIRECT | USE_NAMED_PROXY | USE_SCRIPT, "user-proxy.test:3128", "", unreachable),
            machine_settings(GO_DIRECT));
  expect_proxies({{"https://updates.example.com/manifest.json", "http://user-proxy.test:3128"}});
}

// Threads of this process now.
int thread_count() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{.dwSize = sizeof(THREADENTRY32)};
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

// Processes this process started that are still there.
int child_process_count() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32W entry{.dwSize = sizeof(PROCESSENTRY32W)};
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

// Waits for `condition`, checked every few milliseconds, for up to a minute.
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    Sleep(20);
  }
  return true;
}

// This process's own processor time, in 100 ns.
ULONGLONG processor_time() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return ticks(kernel) + ticks(user);
}

// A script padded far past what a trickle sends within the tests' deadlines.
std::string long_script() {
  return "function FindProxyForURL(url, host) { return \"PROXY late.test:1\"; }\n//" + std::string(4096, 'x') + "\n";
}

std::string script_answering(std::string_view body) {
  return "function FindProxyForURL(url, host) {\n" + std::string(body) + "\n}\n";
}

const std::string LOOPING_SCRIPT = script_answering("while (true) {}");

// Every way a script can be unusable meets one rule: the settings beside it decide (the user's
// proxy list and bypass list when they name a proxy, else the machine's), as they would with no
// script, and where neither names a proxy the look-up fails with the text saying why. So the
// script's failure never makes a transfer go direct; the settings' own meaning still does, for a
// host their bypass list matches or a scheme their per-scheme list has no entry for. Each call
// ends by its deadline, and a script's run ends with it (no child of this process is left).
TEST_F(SystemProxyFor, AScriptThatCannotBeUsedLeavesTheDecisionToTheSettingsBesideItNeverToItsFailure) {
  struct Case {
    std::string name;
    std::string script;
    Serving serving;
    std::string_view text;  // the error when the settings name no proxy beside the script
  };
  const Case cases[] = {
      {"silent", "", Serving::Silent, PROXY_DISCOVERY_TIMED_OUT_TEXT},
      {"trickle", long_script(), Serving::Trickle, PROXY_DISCOVERY_TIMED_OUT_TEXT},
      {"endless", "", Serving::Endless, win32::PROXY_SCRIPT_TOO_LARGE_TEXT},
      {"large", script_answering("return \"DIRECT\";") + "//" + std::string(2 << 20, 'x') + "\n", Serving::Whole,
       win32::PROXY_SCRIPT_TOO_LARGE_TEXT},
      {"looping", LOOPING_SCRIPT, Serving::Whole, PROXY_DISCOVERY_TIMED_OUT_TEXT},
      {"throwing", script_answering("throw \"no\";"), Serving::Whole, win32::PROXY_SCRIPT_FAILED_TEXT},
      {"unparsable", "function FindProxyForURL(url, host) {", Serving::Whole, win32::PROXY_SCRIPT_FAILED_TEXT},
      {"nameless", "function other() { return \"DIRECT\"; }", Serving::Whole, win32::PROXY_SCRIPT_FAILED_TEXT},
      {"number", script_answering("return 42;"), Serving::Whole, win32::PROXY_SCRIPT_NO_PROXY_TEXT},
      {"unknown-kinds", script_answering("return \"QUIC q.test:1; FTP f.test:2\";"), Serving::Whole,
       win32::PROXY_SCRIPT_NO_PROXY_TEXT},
      {"nul-entry", script_answering("return \"PROXY 127.0.0.1\\0:P; DIRECT\";"), Serving::Whole,
       win32::PROXY_SCRIPT_NO_PROXY_TEXT},
      {"not-found", "", Serving::NotFound, win32::PROXY_SCRIPT_UNREACHABLE_TEXT},
      {"huge-answer", script_answering("var s = \"PROXY a.test:1;\"; while (s.length < 128 * 1024) s += s; return s;"),
       Serving::Whole, win32::PROXY_SCRIPT_NO_PROXY_TEXT},
      {"endless-chunks", "", Serving::EndlessChunks, win32::PROXY_SCRIPT_TOO_LARGE_TEXT},
      {"redirect-to-file", "file:///C:/windows/win.ini", Serving::Redirect, win32::PROXY_SCRIPT_UNREACHABLE_TEXT},
      {"redirect-loop", "/proxy.pac", Serving::Redirect, win32::PROXY_SCRIPT_UNREACHABLE_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script, "application/x-ns-proxy-autoconfig", c.serving);
    ASSERT_TRUE(server.listening());
    configure(user_settings(GO_DIRECT | USE_SCRIPT, "", "", server.url()), machine_settings(GO_DIRECT));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(system_proxy_for("https://" + c.name + ".example.test/", 2s), std::unexpected(std::string(c.text)));
    // The bound that matters is "not the script's pace": these scripts run for minutes or ever.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    // The settings beside the script, each with the machine's proxy set unless it is the one
    // asked: where the user's settings name a proxy, the machine's is never asked.
    struct Beside {
      std::string_view settings;
      std::string_view user_proxy;
      std::string_view user_bypass;
      std::string_view machine_proxy;
      std::expected<std::optional<std::string>, std::string> proxy;  // nullopt: direct
    };
    const Beside besides[] = {
        {"the user's proxy", "user-proxy.test:3128", "", "", "http://user-proxy.test:3128"},
        {"the machine's proxy", "", "", "machine-proxy.test:8080", "http://machine-proxy.test:8080"},
        {"the user's bypass matching the host", "user-proxy.test:3128", "*.example.test", "machine-proxy.test:8080",
         std::nullopt},
        {"the user's list with no entry for https", "http=user-proxy.test:3128", "", "machine-proxy.test:8080",
         std::nullopt},
        {"the user's proxy beside the machine's", "user-proxy.test:3128", "", "machine-proxy.test:8080",
         "http://user-proxy.test:3128"},
    };
    for (const Beside& beside : besides) {
      SCOPED_TRACE(beside.settings);
      const DWORD user_flags = GO_DIRECT | USE_SCRIPT | (beside.user_proxy.empty() ? 0 : USE_NAMED_PROXY);
      configure(user_settings(user_flags, beside.user_proxy, beside.user_bypass, server.url()),
                beside.machine_proxy.empty() ? machine_settings(GO_DIRECT)
                                             : machine_settings(USE_NAMED_PROXY, beside.machine_proxy));
      // One address for all of them: the script's run for it is shared, and only the settings differ.
      EXPECT_EQ(system_proxy_for("https://beside-" + c.name + ".example.test/", 2s), beside.proxy);
    }
    EXPECT_TRUE(eventually([] { return child_process_count() == 0; }));
  }
}

// A look-up that meets a script server that never answers, or a script that loops for one
// address, denies no later look-up for another address or under changed settings.
TEST_F(SystemProxyFor, AStuckLookUpHoldsNoOtherLookUp) {
  ScriptServer silent("", "application/x-ns-proxy-autoconfig", Serving::Silent);
  ScriptServer good(script_answering(
      "if (host == \"loop.example.test\") while (true) {}\n"
      "return \"PROXY good-proxy.test:8081\";"));
  ASSERT_TRUE(silent.listening() && good.listening());
  const std::expected<std::optional<std::string>, std::string> timed_out =
      std::unexpected(std::string(PROXY_DISCOVERY_TIMED_OUT_TEXT));
  configure(user_settings(GO_DIRECT | USE_SCRIPT, "", "", silent.url()), machine_settings(GO_DIRECT));
  EXPECT_EQ(system_proxy_for("https://first.example.test/", 1s), timed_out);

  configure(user_settings(GO_DIRECT | USE_SCRIPT, "", "", good.url()), machine_settings(GO_DIRECT));
  EXPECT_EQ(system_proxy_for("https://first.example.test/", 10s), "http://good-proxy.test:8081");
  EXPECT_EQ(system_proxy_for("https://loop.example.test/", 1s), timed_out);
  EXPECT_EQ(system_proxy_for("https://other.example.test/", 10s), "http://good-proxy.test:8081");
  EXPECT_TRUE(eventually([] { return child_process_count() == 0; }));
}

// Answers with a proxy whose name spells, in hex, what FindProxyForURL was shown: its url, a '-',
// its host.
const std::string SHOWN_REPORTING_SCRIPT =
    "function hex(s) {\n"
    "  var h = \"\";\n"
    "  for (var i = 0; i < s.length; ++i) h += (s.charCodeAt(i) + 256).toString(16).substring(1);\n"
    "  return h;\n"
    "}\n"
    "function FindProxyForURL(url, host) { return \"PROXY \" + hex(url) + \"-\" + hex(host) + \":1\"; }\n";

// What SHOWN_REPORTING_SCRIPT's answer says it was shown, as "url host".
std::string what_the_script_saw(const std::string& proxy) {
  const auto unhex = [](std::string_view hex) {
    std::string text;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
      text.push_back(static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    return text;
  };
  std::string_view name = proxy;
  if (!name.starts_with("http://") || !name.ends_with(":1") || name.find('-') == std::string_view::npos) return proxy;
  name = name.substr(7, name.size() - 9);
  const std::size_t dash = name.find('-');
  return unhex(name.substr(0, dash)) + " " + unhex(name.substr(dash + 1));
}

// A script handed out by the network can send what it is shown through dnsResolve(): it is shown
// no credentials and no fragment, and of an https address only its origin, so an https address's
// look-up is shared with every other that has its origin.
TEST_F(SystemProxyFor, AScriptIsShownNoCredentialsNorFragmentAndOfHttpsOnlyItsOrigin) {
  ScriptServer server(SHOWN_REPORTING_SCRIPT);
  ASSERT_TRUE(server.listening());
  configure(user_settings(GO_DIRECT | USE_SCRIPT, "", "", server.url()), machine_settings(GO_DIRECT));
  struct Case {
    std::string url;
    std::string shown;  // "url host"
  };
  const Case cases[] = {
      {"http://alice:s3cret@shown-a.example.test:8080/a/p4th?tok=q9#fr4g",
       "http://shown-a.example.test:8080/a/p4th?tok=q9 shown-a.example.test"},
      {"https://alice:s3cret@shown-b.example.test:8443/a/p4th?tok=q9#fr4g",
       "https://shown-b.example.test:8443/ shown-b.example.test"},
      {"https://alice:s3cret@shown-c.example.test/a/p4th?tok=q9#fr4g",
       "https://shown-c.example.test/ shown-c.example.test"},
      {"http://alice:s3cret@shown-d.example.test?tok=q9#fr4g",
       "http://shown-d.example.test/?tok=q9 shown-d.example.test"},
      {"shown-e.example.test/a/p4th#fr4g", "http://shown-e.example.test/a/p4th shown-e.example.test"},
  };
  for (const Case& c : cases) {
    const auto proxy = system_proxy_for(c.url, 10s);
    ASSERT_TRUE(proxy && *proxy) << c.url;
    EXPECT_EQ(what_the_script_saw(**proxy), c.shown) << c.url;
  }

  // Addresses the script cannot tell apart share one run; http ones differing in path do not.
  const int runs_before = server.connections();
  const auto shared = system_proxy_for("https://shown-f.example.test/a?tok=q9", 10s);
  EXPECT_EQ(system_proxy_for("https://alice:s3cret@shown-f.example.test:443/b#fr4g", 10s), shared);
  EXPECT_EQ(server.connections(), runs_before + 1);
  EXPECT_NE(system_proxy_for("http://shown-f.example.test/a", 10s),
            system_proxy_for("http://shown-f.example.test/b", 10s));
  EXPECT_EQ(server.connections(), runs_before + 3);
}

// An http address too long to hand the script child is a script that cannot be used, and says
// so, rather than holding the look-up to its deadline and reading as a script that never
// answered. An https address as long is shown only its origin, which the script answers.
TEST_F(SystemProxyFor, AnAddressTooLongToShowTheScriptIsAScriptThatCannotBeUsed) {
  ScriptServer server(script_answering("return \"DIRECT\";"));
  ASSERT_TRUE(server.listening());
  const std::string path(70'000, 'a');
  configure(user_settings(GO_DIRECT | USE_SCRIPT, "", "", server.url()), machine_settings(GO_DIRECT));
  EXPECT_EQ(system_proxy_for("http://long.example.test/" + path, 30s),
            std::unexpected(std::string(win32::PROXY_SCRIPT_FAILED_TEXT)));
  EXPECT_EQ(system_proxy_for("https://long.example.test/" + path, 30s), std::nullopt);
  configure(user_settings(GO_DIRECT | USE_NAMED_PROXY | USE_SCRIPT, "user-proxy.test:3128", "", server.url()),
            machine_settings(GO_DIRECT));
  EXPECT_EQ(system_proxy_for("http://user-long.example.test/" + path, 30s), "http://user-proxy.test:3128");
}

// Many callers, for one address or many, against a script that never ends: each call ends by its
// deadline, the threads left are a bounded few, and no script runs on past its deadline, in this
// process (burning a core) or in a child.
TEST_F(SystemProxyFor, ManyAbandonedLookUpsLeaveTheirCostsBounded) {
  ScriptServer server(LOOPING_SCRIPT);
  ASSERT_TRUE(server.listening());
  configure(user_settings(GO_DIRECT | USE_SCRIPT, "", "", server.url()), machine_settings(GO_DIRECT));
  const int before = thread_count();
  for (const bool one_address : {true, false}) {
    SCOPED_TRACE(one_address ? "one address" : "many addresses");
    std::atomic<int> timed_out{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 32; ++i) {
      callers.emplace_back([&, i] {
        const std::string host = one_address ? std::string("crowd") : "c" + std::to_string(i);
        const auto proxy = system_proxy_for("https://" + host + ".example.test/manifest.json", 1s);
        if (!proxy && proxy.error() == PROXY_DISCOVERY_TIMED_OUT_TEXT) ++timed_out;
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(timed_out.load(), 32);
    if (one_address) {
      EXPECT_EQ(server.connections(), 1) << "one run for one address";
    }
    EXPECT_TRUE(eventually([] { return child_process_count() == 0; }));
    // The runs' threads end with their children; what WinHTTP and Winsock keep besides is a few.
    EXPECT_TRUE(eventually([&] { return thread_count() <= before + 4; })) << thread_count() << " vs " << before;
  }
  // A script looping in this process would add a core's time to this one's while a second passes.
  const ULONGLONG spent_before = processor_time();
  const auto wall_before = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - wall_before > 1s; }));
  EXPECT_LT(processor_time() - spent_before, 5'000'000ULL);  // under half the second, in 100 ns
}

UpdateCheckConfig quick_update_config() {
  UpdateCheckConfig config;
  config.current_version = "1.0.0";
  config.connect_timeout = 5s;
  config.total_timeout = 10s;
  return config;
}

// The update check's libcurl, which reads no system setting itself, is handed the proxy.
TEST_F(SystemProxyFor, TheUpdateCheckGoesThroughTheProxyTheSettingsName) {
  const std::string manifest = R"({"version":"0.0.0"})";
  ScriptServer proxy(manifest, "application/json");
  ASSERT_TRUE(proxy.listening());
  configure(user_settings(GO_DIRECT | USE_NAMED_PROXY, "127.0.0.1:" + std::to_string(proxy.port())),
            machine_settings(GO_DIRECT));
  const auto reply =
      fetch_manifest("http://updates.example.test/manifest.json", quick_update_config(), /*plain_http=*/true);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, manifest);
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET http://updates.example.test/manifest.json HTTP/1.1\r\n")) << heads[0];
}


// The bypass list meets the address the transfer connects to: a percent-encoded number that the
// resolver reads as 127.0.0.1 goes straight there when 127.0.0.1 is bypassed.
TEST_F(SystemProxyFor, TheTransferGoesWhereTheBypassListWasMetWith) {
  const std::string manifest = R"({"version":"0.0.0"})";
  ScriptServer proxy(manifest, "application/json");
  ScriptServer direct(manifest, "application/json");
  ASSERT_TRUE(proxy.listening() && direct.listening());
  configure(user_settings(GO_DIRECT | USE_NAMED_PROXY, "127.0.0.1:" + std::to_string(proxy.port()), "127.0.0.1"),
            machine_settings(GO_DIRECT));
  const auto reply = fetch_manifest("http://%32130706433:" + std::to_string(direct.port()) + "/manifest.json",
                                    quick_update_config(), /*plain_http=*/true);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(direct.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads().empty());
}

const AuditEntry AUDIT_RECORD{1700000000, "lock", "v"};

// The audit upload takes the proxy the settings name for an http:// address, as the update check
// does; the bare host[:port][/path] form, whose request line a proxy could not route, goes
// straight to its host.
TEST_F(SystemProxyFor, TheAuditUploadGoesThroughTheProxyTheSettingsName) {
  ScriptServer proxy("ok", "text/plain");
  ScriptServer direct("ok", "text/plain");
  ASSERT_TRUE(proxy.listening() && direct.listening());
  configure(user_settings(GO_DIRECT | USE_NAMED_PROXY, "127.0.0.1:" + std::to_string(proxy.port())),
            machine_settings(GO_DIRECT));
  post_audit_record(test::PROXIED_AUDIT_URL, AUDIT_RECORD, {});
  post_audit_record("127.0.0.1:" + std::to_string(direct.port()) + std::string(test::STRAIGHT_AUDIT_PATH),
                    AUDIT_RECORD, {});
  test::expect_proxied_and_straight(proxy.heads(), direct.heads());
}

// The audit upload and the update check ask about an address with credentials, path, query and
// fragment: a script that routes on what it is shown sends them through the proxy it names only
// when shown no more than it may see.
TEST_F(SystemProxyFor, TheAuditUploadAndTheUpdateCheckShowTheScriptOnlyWhatItMaySee) {
  ScriptServer proxy("ok", "text/plain");
  ScriptServer told("ok", "text/plain");
  ASSERT_TRUE(proxy.listening() && told.listening());
  ScriptServer script(script_answering(
      "if (host == \"audit.example.test\" && (url == \"http://audit.example.test:8080/a/p4th?tok=q9\" ||\n"
      "                                      url == \"https://audit.example.test:8443/\"))\n"
      "  return \"PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "\";\n"
      "return \"PROXY 127.0.0.1:" + std::to_string(told.port()) + "\";"));
  ASSERT_TRUE(script.listening());
  configure(user_settings(GO_DIRECT | USE_SCRIPT, "", "", script.url()), machine_settings(GO_DIRECT));
  post_audit_record("http://alice:s3cret@audit.example.test:8080/a/p4th?tok=q9#fr4g", AUDIT_RECORD, {});
  post_audit_record("https://alice:s3cret@audit.example.test:8443/a/p4th?tok=q9#fr4g", AUDIT_RECORD, {});
  (void)fetch_manifest("https://alice:s3cret@audit.example.test:8443/m.json?tok=q9#fr4g", quick_update_config(),
                       /*plain_http=*/false);
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_TRUE(heads[0].starts_with("POST http://audit.example.test:8080/a/p4th?tok=q9 HTTP/1.1\r\n")) << heads[0];
  EXPECT_TRUE(heads[1].starts_with("CONNECT audit.example.test:8443 HTTP/1.1\r\n")) << heads[1];
  EXPECT_TRUE(heads[2].starts_with("CONNECT audit.example.test:8443 HTTP/1.1\r\n")) << heads[2];
  EXPECT_TRUE(told.heads().empty());
}

// A SOCKS or HTTPS proxy the settings or a script's answer name carries the update check and the
// audit upload, in the kind named; neither ever reaches its target direct.
TEST_F(SystemProxyFor, SocksAndHttpsProxiesAreUsedInTheKindNamed) {
  const std::string manifest = R"({"version":"0.0.0"})";
  ScriptServer direct(manifest, "application/json");
  ASSERT_TRUE(direct.listening());
  const std::string target_port = std::to_string(direct.port());
  const std::string target = "127.0.0.1:" + target_port;
  struct Case {
    std::string proxy_list;  // "{P}" stands for the stand-in's address
    std::string script_answer;  // used instead when not empty
    std::string request;        // what the stand-in is asked for; "other" for an HTTPS proxy
  };
  const std::string socks4 = "socks4 " + target;
  const std::string socks5 = "socks5 " + target;
  const Case cases[] = {
      {"socks5://{P}", "", socks5},
      {"socks4://{P}", "", socks4},
      {"socks5h://{P}", "", socks5},
      {"socks://{P}", "", socks4},
      {"socks={P}", "", socks4},
      {"http=socks5://{P}", "", socks5},
      {"https://{P}", "", "other"},
      {"", "SOCKS {P}", socks4},
      {"", "SOCKS5 {P}", socks5},
      {"", "SOCKS {P}; PROXY 127.0.0.1:1", socks4},
      {"", "HTTPS {P}", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy_list + c.script_answer);
    SocksServer proxy(manifest);
    ASSERT_TRUE(proxy.listening());
    const auto with_proxy = [&](std::string text) {
      if (const std::size_t at = text.find("{P}"); at != std::string::npos) text.replace(at, 3, proxy.address());
      return text;
    };
    std::optional<ScriptServer> script;
    if (c.script_answer.empty()) {
      configure(user_settings(GO_DIRECT | USE_NAMED_PROXY, with_proxy(c.proxy_list)), machine_settings(GO_DIRECT));
    } else {
      script.emplace(script_answering("return \"" + with_proxy(c.script_answer) + "\";"));
      configure(user_settings(GO_DIRECT | USE_SCRIPT, "", "", script->url()), machine_settings(GO_DIRECT));
    }
    const auto reply = fetch_manifest("http://" + target + "/manifest.json", quick_update_config(), /*plain_http=*/true);
    post_audit_record("http://" + target + "/in", AUDIT_RECORD, {});
    EXPECT_EQ(proxy.requests(), std::vector<std::string>(2, c.request));
    if (c.request != "other") {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->body, manifest);
    } else {
      EXPECT_FALSE(reply);
    }
    EXPECT_TRUE(direct.heads().empty());
  }
}

// Sets one environment variable for a test, and puts back what was there after.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    char saved[4096];
    const DWORD length = GetEnvironmentVariableA(name, saved, sizeof saved);
    if (length > 0 && length < sizeof saved) saved_ = std::string(saved, length);
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~ScopedEnvironmentVariable() { SetEnvironmentVariableA(name_, saved_ ? saved_->c_str() : nullptr); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// On Windows the settings alone choose: libcurl's proxy variables neither add a proxy where the
// settings say direct nor take away the one they name.
TEST_F(SystemProxyFor, TheEnvironmentsProxyVariablesAreNeverRead) {
  const std::string manifest = R"({"version":"0.0.0"})";
  ScriptServer proxy(manifest, "application/json");
  ScriptServer direct(manifest, "application/json");
  ASSERT_TRUE(proxy.listening() && direct.listening());
  const std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string direct_url = "http://127.0.0.1:" + std::to_string(direct.port()) + "/manifest.json";
  {
    configure(user_settings(GO_DIRECT), machine_settings(GO_DIRECT));
    ScopedEnvironmentVariable all("ALL_PROXY", proxy_address);
    ScopedEnvironmentVariable lower_all("all_proxy", proxy_address);
    const auto reply = fetch_manifest(direct_url, quick_update_config(), /*plain_http=*/true);
    ASSERT_TRUE(reply) << reply.error();
    post_audit_record(direct_url, AUDIT_RECORD, {});
    EXPECT_EQ(direct.heads().size(), 2u);
    EXPECT_EQ(proxy.heads().size(), 0u);
  }
  {
    configure(user_settings(GO_DIRECT | USE_NAMED_PROXY, proxy_address), machine_settings(GO_DIRECT));
    ScopedEnvironmentVariable none("NO_PROXY", "*");
    ScopedEnvironmentVariable lower_none("no_proxy", "*");
    const auto reply = fetch_manifest("http://updates.example.test/manifest.json", quick_update_config(),
                                      /*plain_http=*/true);
    ASSERT_TRUE(reply) << reply.error();
    post_audit_record("http://audit.example.test/in", AUDIT_RECORD, {});
    EXPECT_EQ(proxy.heads().size(), 2u);
    EXPECT_EQ(direct.heads().size(), 2u);
  }
}

// A proxy the settings name but that cannot be read fails the update check in the words the Linux
// form gives for the same value in its proxy variable, and the audit upload (silently): neither
// goes direct.
TEST_F(SystemProxyFor, AMalformedNamedProxyIsAnErrorNeverADirectConnection) {
  const std::string manifest = R"({"version":"0.0.0"})";
  ScriptServer direct(manifest, "application/json");
  ASSERT_TRUE(direct.listening());
  const std::string direct_url = "http://127.0.0.1:" + std::to_string(direct.port()) + "/manifest.json";
  for (const std::string_view value : test::MALFORMED_PROXY_VALUES) {
    SCOPED_TRACE(value);
    configure(user_settings(GO_DIRECT | USE_NAMED_PROXY, value), machine_settings(GO_DIRECT));
    const auto reply = fetch_manifest(direct_url, quick_update_config(), /*plain_http=*/true);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "无法连接更新服务器（" + test::malformed_proxy_text(value) + "）");
    post_audit_record(direct_url, AUDIT_RECORD, {});
  }
  EXPECT_EQ(direct.heads().size(), 0u);
}

}  // namespace
}  // namespace vyre
