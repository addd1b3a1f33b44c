// The test host's connections end to end, on the Linux host and, when VYRE_E2E_WINDOWS_HOST names
// it, the Windows host under Wine: requests whose heads are in wait for a server thread however
// many wait, a refused request's connection ends with its answer, and a body is bounded by how
// long it stops coming, not by how long it takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host_under_test.hpp"
#include "raw_connection.hpp"
#include "silent_server.hpp"

namespace vyre::e2e {
namespace {

using nlohmann::json;

std::vector<std::pair<HostUnderTest::System, std::string>> host_programs() {
  std::vector<std::pair<HostUnderTest::System, std::string>> programs = {
      {HostUnderTest::System::Linux, VYRE_TEST_HOST_BINARY}};
  if (const char* windows = std::getenv("VYRE_E2E_WINDOWS_HOST"); windows != nullptr && *windows != '\0')
    programs.emplace_back(HostUnderTest::System::Windows, windows);
  return programs;
}

// How many answers a reply holds, by their status lines.
std::size_t answers_in(std::string_view reply) {
  std::size_t count = 0;
  for (std::size_t at = reply.find("HTTP/1.1 "); at != std::string_view::npos; at = reply.find("HTTP/1.1 ", at + 1))
    ++count;
  return count;
}

// A whole POST /invoke request; `extra_headers` each end in "\r\n".
std::string invoke_request(const std::string& token, const json& body, const std::string& extra_headers = {}) {
  const std::string text = body.dump();
  return "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vyre-Token: " + token + "\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n" + extra_headers + "\r\n" + text;
}

// The host's threads all held by update checks that a silent server never answers, each ending
// at its own deadline (10 s), while ten commands come: every one of them is answered once
// threads free, although each waits far longer than a connection may wait for its request (3 s).
TEST(HostQueue, RequestsWaitingForAThreadAreAllServedOnceThreadsFree) {
  for (const auto& [system, program] : host_programs()) {
    SilentServer updates;
    ASSERT_NE(updates.port(), 0);
    HostUnderTest host(system, program, HostUnderTest::TEST_KDF, HostUnderTest::Prefix::StartAtOnce,
                       HostUnderTest::Input::Pipe,
                       {"VYRE_TEST_CONNECTION_WAIT_S=3",
                        "VYRE_TEST_UPDATE_URL=http://127.0.0.1:" + std::to_string(updates.port()) + "/m.json"});
    SCOPED_TRACE(host.name());
    ASSERT_FALSE(host.start_failure()) << *host.start_failure();
    constexpr std::size_t kServerThreads = 64, kWaiting = 10;
    std::vector<std::thread> checks;
    for (std::size_t i = 0; i < kServerThreads; ++i) checks.emplace_back([&host] { host.invoke("check_update"); });
    const bool all_busy = updates.wait_for(kServerThreads);

    std::vector<RawConnection> waiting;
    for (std::size_t i = 0; i < kWaiting; ++i) {
      waiting.emplace_back(host.port());
      ASSERT_TRUE(waiting.back().connected()) << i;
    }
    // A little apart, so the host takes one head in before the next comes, as from separate
    // clients; whether they come in one read or several, each must be answered.
    for (std::size_t i = 0; i < kWaiting; ++i) {
      ASSERT_TRUE(waiting[i].send_all(invoke_request(host.token(), {{"cmd", "get_settings"}}, "Connection: close\r\n")));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::size_t answered = 0;
    for (std::size_t i = 0; i < kWaiting; ++i) {
      const std::optional<std::string> reply = waiting[i].read_until_closed();
      ASSERT_TRUE(reply) << i;
      const bool ok = reply->starts_with("HTTP/1.1 200") && reply->find(R"({"ok":true,"value":{)") != std::string::npos;
      EXPECT_TRUE(ok) << i << ": " << *reply;
      answered += ok ? 1 : 0;
    }
    for (std::thread& check : checks) check.join();
    ASSERT_TRUE(all_busy);
    EXPECT_EQ(answered, kWaiting);
  }
}

// A request that is answered without its body being read (refused for its token, headers that
// cannot be read, or a GET whose announced body no route reads) has its connection closed after
// the answer, and nothing of that body is taken as a request: here the body is itself a whole
// authorised request that would store a theme.
TEST(HostQueue, AConnectionEndsWithAnAnswerGivenBeforeItsBodyWasRead) {
  for (const auto& host : hosts_under_test()) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    const json before = host->invoke("get_settings");
    ASSERT_EQ(before.value("ok", false), true) << before.dump();
    const std::string other_theme = before["value"]["theme"] == "dark" ? "light" : "dark";
    const std::string smuggled =
        invoke_request(host->token(), {{"cmd", "save_settings"}, {"args", {{"settings", {{"theme", other_theme}}}}}});
    const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
    char chunk_size[32];
    std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", smuggled.size());
    const struct {
      const char* name;
      std::string request;
      const char* status;
    } cases[] = {
        {"refused, with an announced length",
         "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vyre-Token: wrong\r\n" + length + "\r\n" + smuggled, "403"},
        {"refused, chunked",
         "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunk_size) +
             smuggled + "\r\n0\r\n\r\n",
         "403"},
        {"headers that cannot be read (a line over the library's 8 KiB)",
         "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vyre-Token: " + host->token() + "\r\nX-Long: " +
             std::string(9000, 'l') + "\r\n" + length + "\r\n" + smuggled,
         "400"},
        {"served without its body",
         "GET /test/opened HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vyre-Token: " + host->token() + "\r\n" + length + "\r\n" +
             smuggled,
         "200"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const RawConnection connection(host->port());
      ASSERT_TRUE(connection.connected());
      ASSERT_TRUE(connection.send_all(c.request));
      const std::optional<std::string> reply = connection.read_until_closed();
      ASSERT_TRUE(reply) << "the host kept the connection open";
      EXPECT_TRUE(reply->starts_with(std::string("HTTP/1.1 ") + c.status)) << *reply;
      EXPECT_EQ(answers_in(*reply), 1u) << *reply;
      EXPECT_NE(reply->find("Connection: close\r\n"), std::string::npos) << *reply;
    }
    EXPECT_EQ(host->invoke("get_settings")["value"]["theme"], before["value"]["theme"]);
  }
}

// A body that takes longer to come than a request's line and headers may take (5 s), but keeps
// coming, is read whole: 4 MiB in 64 pieces a tenth of a second apart, over 6 s in all (the
// pauses only make the body slow; nothing waits on them). What counts is its time, not its size:
// a larger body only costs the Windows host's socket layer time on a busy machine.
TEST(HostQueue, ABodyThatKeepsComingIsReadHoweverLongItTakes) {
  constexpr std::size_t kBodyBytes = 4 * 1024 * 1024, kPiece = 64 * 1024;
  const std::string prefix = R"({"cmd":"get_settings","args":{},"pad":")", suffix = R"("})";
  std::string body = prefix;
  body.resize(kBodyBytes - suffix.size(), 'p');
  body += suffix;
  for (const auto& host : hosts_under_test()) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    const RawConnection connection(host->port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send_all("POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Vyre-Token: " +
                                    host->token() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    for (std::size_t at = 0; at < body.size(); at += kPiece) {
      ASSERT_TRUE(connection.send_all(std::string_view(body).substr(at, kPiece))) << "cut off after " << at << " bytes";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::optional<std::string> reply = connection.read_until_closed();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 200")) << reply->substr(0, 300);
    EXPECT_NE(reply->find(R"({"ok":true,"value":{)"), std::string::npos) << reply->substr(0, 300);
  }
}

}  // namespace
}  // namespace vyre::e2e
