// The back end's HTTP exchanges against a loopback server that misbehaves, on the Linux host and,
// when VYRE_E2E_WINDOWS_HOST names it, the Windows host under Wine: an answer that trickles in
// ends at the exchange's one deadline, and an answer whose framing is broken is an error; each
// host answers as the Linux host does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host_under_test.hpp"
#include "loopback_acceptor.hpp"

namespace vyre::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A loopback server that answers every request with the bytes it is given, as no ordinary
// server would: `answer` at once, then `trickle` one byte every half second, then the close.
// Each connection records whether its client left before the trickle had all been sent.
class MisbehavingServer {
 public:
  MisbehavingServer()
      : acceptor_(64, [this](int taken) {
          std::lock_guard lock(mutex_);
          serving_.emplace_back([this, taken, answer = answer_, trickle = trickle_, at_once = at_once_] {
            const bool left_early = serve(taken, answer, trickle, at_once);
            ::close(taken);
            std::lock_guard done(mutex_);
            (left_early ? left_early_ : served_whole_) += 1;
            ended_.notify_all();
          });
        }) {}
  ~MisbehavingServer() {
    acceptor_.stop();
    for (std::thread& connection : serving_) connection.join();
  }
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  int port() const { return acceptor_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/m.json"; }

  // What the connections made from now on are answered; `at_once`: without waiting for a request
  // (a TLS server's first bytes).
  void answer_with(std::string answer, std::string trickle = {}, bool at_once = false) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    trickle_ = std::move(trickle);
    at_once_ = at_once;
  }

  struct Ended {
    std::size_t left_early = 0;   // the client went before the trickle's last byte
    std::size_t served_whole = 0;
  };
  // Once `count` connections have ended (bounded far past any deadline of the exchange), how.
  Ended wait_ended(std::size_t count) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, 300s, [&] { return left_early_ + served_whole_ >= count; });
    return Ended{left_early_, served_whole_};
  }

 private:
  // The request's head and the body its Content-Length announces, so that closing never resets
  // the connection over unread bytes; true when the client left before all was sent.
  static bool serve(int fd, const std::string& answer, const std::string& trickle, bool at_once) {
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    while (!at_once) {
      if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
        std::string head = request.substr(0, head_end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t field = head.find("\r\ncontent-length:");
        wanted = head_end + 4 + (field == std::string::npos ? 0 : std::stoul(head.substr(field + 17)));
      }
      if (head_end != std::string::npos && request.size() >= wanted) break;
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 120'000) <= 0) return true;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (!send_all(fd, answer)) return true;
    for (const char byte : trickle) {
      // The half second between bytes is spent watching for the client's leaving; what it sends
      // meanwhile (a request not waited for) is read and dropped.
      const auto next = std::chrono::steady_clock::now() + 500ms;
      for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        if (wait.count() <= 0) break;
        pollfd p{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) == 0) break;
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
      }
      if (!send_all(fd, std::string_view(&byte, 1))) return true;
    }
    return false;
  }
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::string answer_;
  std::string trickle_;
  bool at_once_ = false;
  std::vector<std::thread> serving_;
  std::size_t left_early_ = 0;
  std::size_t served_whole_ = 0;
  LoopbackAcceptor acceptor_;  // last: it calls into the members above until stopped
};

// The hosts of this run, each started with the update manifest at `server`.
std::vector<std::unique_ptr<HostUnderTest>> hosts_checking(const MisbehavingServer& server) {
  std::vector<std::unique_ptr<HostUnderTest>> hosts;
  const std::vector<std::string> env = {"VYRE_TEST_UPDATE_URL=" + server.url()};
  hosts.push_back(std::make_unique<HostUnderTest>(HostUnderTest::System::Linux, VYRE_TEST_HOST_BINARY,
                                                  HostUnderTest::TEST_KDF, HostUnderTest::Prefix::StartAtOnce,
                                                  HostUnderTest::Input::Pipe, env));
  if (const char* windows = std::getenv("VYRE_E2E_WINDOWS_HOST"); windows != nullptr && *windows != '\0')
    hosts.push_back(std::make_unique<HostUnderTest>(HostUnderTest::System::Windows, windows, HostUnderTest::TEST_KDF,
                                                    HostUnderTest::Prefix::StartAtOnce, HostUnderTest::Input::Pipe,
                                                    env));
  return hosts;
}

// The numbers of a text (times, byte counts) left out, for comparing the words alone.
std::string without_numbers(const std::string& text) {
  static const std::regex number("[0-9]+");
  return std::regex_replace(text, number, "N");
}

// A manifest the check accepts as "nothing newer".
const std::string MANIFEST = R"({"version":"0.0.0","url":"https://example.invalid/v.zip"})";

std::string hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", value);
  return text;
}

// `data` as one gzip member, made by zlib.
std::string gzipped(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const bool whole = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return whole ? out : std::string();
}

// Against a server that sends its body one byte every half second (50 s in all), the update
// check ends with the exchange's deadline while the server still has bytes to send, and so does
// an audit upload to that server; both hosts answer in the same words.
TEST(HostHttpExchange, AnAnswerThatTricklesInEndsAtTheDeadline) {
  MisbehavingServer server;
  ASSERT_NE(server.port(), 0);
  const std::string body(100, ' ');
  server.answer_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n",
                     body);
  std::optional<std::string> linux_error;
  std::size_t connections = 0;
  for (const auto& host : hosts_checking(server)) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    const json checked = host->invoke("check_update");
    ASSERT_EQ(checked.value("ok", true), false) << checked.dump();
    const std::string error = checked.value("error", std::string());
    EXPECT_TRUE(error.starts_with("检查更新失败：无法连接更新服务器（Operation timed out after ")) << error;
    EXPECT_EQ(server.wait_ended(++connections).left_early, connections) << "the check held on to the trickle's end";
    if (!linux_error)
      linux_error = without_numbers(error);
    else
      EXPECT_EQ(without_numbers(error), *linux_error);

    // An audit record's upload, made when a vault is created, holds the connection no longer.
    const json saved = host->invoke("save_settings", {{"settings", {{"auditReportUrl", server.url()}}}});
    ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
    const json created = host->invoke(
        "create_vault", {{"req", {{"path", host->host_path(host->work() / "a.vyre")}, {"password", "password1"},
                                  {"sizeMb", 16}, {"name", "a"}, {"hiddenReserveMb", 0}}}});
    ASSERT_EQ(created.value("ok", false), true) << created.dump();
    EXPECT_EQ(server.wait_ended(++connections).left_early, connections) << "the upload held on to the trickle's end";
  }
}

// Until the host's thread count is at most `level` (true), or a bound far past the uploads'
// deadline has passed.
bool threads_come_back_to(const HostUnderTest& host, std::size_t level) {
  const auto bound = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    const auto count = host.thread_count();
    if (count && *count <= level) return true;
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(50ms);  // polling the condition itself
  }
}

// As many uploads as may run at once, in both address forms, against a server that trickles its
// answer for 150 s: each connection is closed at the upload's 10 s deadline while the server
// still has bytes to send, and the upload threads end with them, so the host's thread count
// comes back to where it stood before. The host's command pools keep a thread they start, and
// may start one when a request comes while the thread that answered the last is still on its way
// back: a few threads of theirs are allowed, far fewer than the uploads'.
TEST(HostHttpExchange, UploadsToATricklingServerCloseTheirConnectionsAtTheDeadline) {
  MisbehavingServer server;
  ASSERT_NE(server.port(), 0);
  const std::string body(300, ' ');
  server.answer_with("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body);
  const std::string bare = "127.0.0.1:" + std::to_string(server.port()) + "/audit/in";
  std::size_t connections = 0;
  for (const auto& host : hosts_checking(server)) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    // A vault to verify (each verification writes an audit record), made before any address is
    // set, so the key derivation's threads are there before the count is taken.
    const json created = host->invoke(
        "create_vault", {{"req", {{"path", host->host_path(host->work() / "u.vyre")}, {"password", "password1"},
                                  {"sizeMb", 16}, {"name", "u"}, {"hiddenReserveMb", 0}}}});
    ASSERT_EQ(created.value("ok", false), true) << created.dump();
    const auto before = host->thread_count();
    ASSERT_TRUE(before);

    for (const std::string& address : {server.url(), bare}) {
      const json saved = host->invoke("save_settings", {{"settings", {{"auditReportUrl", address}}}});
      ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
      for (int upload = 0; upload < 4; ++upload) {
        const json verified = host->invoke("verify_vault", {{"full", false}});
        ASSERT_EQ(verified.value("ok", false), true) << verified.dump();
      }
    }
    connections += 8;
    EXPECT_EQ(server.wait_ended(connections).left_early, connections) << "an upload held on to the trickle's end";
    constexpr std::size_t POOL_GROWTH = 3;
    EXPECT_TRUE(threads_come_back_to(*host, *before + POOL_GROWTH))
        << "threads before the uploads: " << *before << ", after: " << host->thread_count().value_or(0);
  }
}

// An https:// upload to a server that trickles its TLS handshake (a record's header, then its body
// one byte every half second, 30 s in all) is closed at the upload's 10 s deadline too.
TEST(HostHttpExchange, AnUploadWhoseHandshakeTricklesEndsAtTheDeadline) {
  MisbehavingServer server;
  ASSERT_NE(server.port(), 0);
  server.answer_with(std::string("\x16\x03\x03\x40\x00", 5), std::string(60, '\x02'), /*at_once=*/true);
  std::size_t connections = 0;
  for (const auto& host : hosts_checking(server)) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    const std::string address = "https://127.0.0.1:" + std::to_string(server.port()) + "/audit/in";
    const json saved = host->invoke("save_settings", {{"settings", {{"auditReportUrl", address}}}});
    ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
    const json created = host->invoke(
        "create_vault", {{"req", {{"path", host->host_path(host->work() / "t.vyre")}, {"password", "password1"},
                                  {"sizeMb", 16}, {"name", "t"}, {"hiddenReserveMb", 0}}}});
    ASSERT_EQ(created.value("ok", false), true) << created.dump();
    EXPECT_EQ(server.wait_ended(++connections).left_early, connections) << "the upload held on to the handshake";
  }
}

// Each answer whose framing is broken is an error on every host, in the same words; the same
// answers well framed are taken.
TEST(HostHttpExchange, AnAnswerWhoseFramingIsBrokenIsRefused) {
  const std::string status = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string length = "Content-Length: " + std::to_string(MANIFEST.size()) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string half = MANIFEST.substr(0, MANIFEST.size() / 2);
  const std::string rest = MANIFEST.substr(MANIFEST.size() / 2);
  const std::string chunks = hex(half.size()) + "\r\n" + half + "\r\n" + hex(rest.size()) + "\r\n" + rest + "\r\n";
  const std::string gzip = gzipped(MANIFEST);
  ASSERT_FALSE(gzip.empty());
  struct Case {
    const char* name;
    std::string answer;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"well framed by its length", status + length + "\r\n" + MANIFEST, false},
      {"well framed in chunks", status + chunked + "\r\n" + chunks + "0\r\n\r\n", false},
      {"equal lengths twice", status + length + length + "\r\n" + MANIFEST, false},
      {"a chunk cut short", status + chunked + "\r\n" + hex(MANIFEST.size() + 40) + "\r\n" + MANIFEST, true},
      {"no last chunk", status + chunked + "\r\n" + chunks, true},
      {"a body longer than its length", status + length + "\r\n" + MANIFEST + "    ", true},
      {"two lengths", status + length + "Content-Length: 8\r\n\r\n" + MANIFEST, true},
      // A header line beginning "HTTP/" is a header, not the start of another answer's head.
      {"two lengths around a header named like a status line",
       status + length + "HTTP/x: y\r\nContent-Length: " + std::to_string(MANIFEST.size() + 100) + "\r\n\r\n" + MANIFEST,
       true},
      {"a negative length", status + "Content-Length: -5\r\n\r\n" + MANIFEST, true},
      {"a length not a number", status + "Content-Length: many\r\n\r\n" + MANIFEST, true},
      {"a length with letters after it",
       status + "Content-Length: " + std::to_string(MANIFEST.size()) + "x\r\n\r\n" + MANIFEST, true},
      {"a NUL in a header", status + length + std::string("X-Note: a\0b\r\n\r\n", 15) + MANIFEST, true},
      {"a header of 2 MiB", status + length + "X-Long: " + std::string(2 << 20, 'l') + "\r\n\r\n" + MANIFEST, true},
      // Decoded only by a libcurl built with zlib, as on Linux; none was asked for.
      {"a transfer coding other than chunked",
       status + "Transfer-Encoding: gzip, chunked\r\n\r\n" + hex(gzip.size()) + "\r\n" + gzip + "\r\n0\r\n\r\n",
       true},
      // Taken on an HTTP/1.1 connection only by a libcurl built with HTTP/2, as on Linux.
      {"an HTTP/2 status line", "HTTP/2 200\r\n" + length + "\r\n" + MANIFEST, true},
      {"an HTTP/2 status line with a tab", "HTTP/2\t200\r\n" + length + "\r\n" + MANIFEST, true},
      {"an HTTP/2 status line run together", "HTTP/2200\r\n" + length + "\r\n" + MANIFEST, true},
      // Refused by each libcurl in words that name the schemes it was built with.
      {"a redirect to another scheme",
       "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/m.json\r\nContent-Length: 0\r\n\r\n", true},
  };
  MisbehavingServer server;
  ASSERT_NE(server.port(), 0);
  std::vector<std::string> linux_answers;
  for (const auto& host : hosts_checking(server)) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    std::vector<std::string> answers;
    for (const Case& each : cases) {
      SCOPED_TRACE(each.name);
      server.answer_with(each.answer);
      const json checked = host->invoke("check_update");
      EXPECT_EQ(checked.value("ok", true), !each.refused) << checked.dump();
      if (each.refused) {
        const std::string error = checked.value("error", std::string());
        EXPECT_TRUE(error.starts_with("检查更新失败：无法连接更新服务器（")) << error;
      }
      json shown = {{"ok", checked.value("ok", false)}};
      if (checked.contains("error")) shown["error"] = checked["error"];
      if (checked.contains("value")) shown["value"] = checked["value"];
      answers.push_back(shown.dump());
    }
    if (linux_answers.empty()) {
      linux_answers = answers;
      continue;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], linux_answers[i]) << cases[i].name;
  }
}

// An answer whose status line libcurl reads as HTTP/2's is refused as that line arrives, whatever
// comes after it, on every host in the same words: the Linux libcurl, built with HTTP/2, would
// read on to the head's end (and a head that trickles in to the deadline), where the Windows one
// refuses it at the status line.
TEST(HostHttpExchange, AnHttp2StatusLineIsRefusedAsItArrives) {
  const std::string status = "HTTP/2 200\r\n";
  const std::string length = "Content-Length: " + std::to_string(MANIFEST.size()) + "\r\n";
  struct Case {
    const char* name;
    std::string answer;
    std::string trickle;  // sent one byte every half second after `answer`
  };
  const std::vector<Case> cases = {
      {"a head that trickles in", status, "Content-Type: application/json\r\n" + length + "\r\n" + MANIFEST},
      {"a head past 70 KB", status + "X-Long: " + std::string(70 * 1024, 'l') + "\r\n" + length + "\r\n" + MANIFEST, ""},
      {"a head cut by the close", status + "Content-Type: appl", ""},
      {"a NUL in a header", status + length + std::string("X-Note: a\0b\r\n\r\n", 15) + MANIFEST, ""},
      {"a length past any number", status + "Content-Length: 99999999999999999999999\r\n\r\n" + MANIFEST, ""},
  };
  const std::string refused = "检查更新失败：无法连接更新服务器（Unsupported HTTP version (2.0) in response）";
  MisbehavingServer server;
  ASSERT_NE(server.port(), 0);
  std::size_t connections = 0;
  std::vector<std::string> linux_answers;
  for (const auto& host : hosts_checking(server)) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    std::vector<std::string> answers;
    for (const Case& each : cases) {
      SCOPED_TRACE(each.name);
      server.answer_with(each.answer, each.trickle);
      const std::size_t left_before = server.wait_ended(connections).left_early;
      const json checked = host->invoke("check_update");
      EXPECT_EQ(checked.value("ok", true), false) << checked.dump();
      EXPECT_EQ(checked.value("error", std::string()), refused) << checked.dump();
      const auto ended = server.wait_ended(++connections);
      if (!each.trickle.empty()) {
        EXPECT_EQ(ended.left_early, left_before + 1) << "the check held on to the trickle's end";
      }
      answers.push_back(checked.dump());
    }
    if (linux_answers.empty()) {
      linux_answers = answers;
      continue;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], linux_answers[i]) << cases[i].name;
  }
}

// A manifest of the size cap (1 MiB) is taken and one byte more is refused in the same words,
// whether its length is announced, sent in chunks or ended by the close, on every host.
TEST(HostHttpExchange, AManifestPastTheSizeCapIsRefusedHoweverFramed) {
  std::string at_cap = MANIFEST + std::string((1 << 20) - MANIFEST.size(), ' ');
  const std::string past_cap = at_cap + " ";
  const std::string status = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const auto announced = [&](const std::string& body) {
    return status + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    const char* name;
    std::string answer;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"at the cap, announced", announced(at_cap), false},
      {"past the cap, announced", announced(past_cap), true},
      {"past the cap, in chunks",
       status + "Transfer-Encoding: chunked\r\n\r\n" + hex(past_cap.size()) + "\r\n" + past_cap + "\r\n0\r\n\r\n", true},
      {"past the cap, ended by the close", status + "Connection: close\r\n\r\n" + past_cap, true},
  };
  MisbehavingServer server;
  ASSERT_NE(server.port(), 0);
  for (const auto& host : hosts_checking(server)) {
    SCOPED_TRACE(host->name());
    ASSERT_FALSE(host->start_failure()) << *host->start_failure();
    for (const Case& each : cases) {
      SCOPED_TRACE(each.name);
      server.answer_with(each.answer);
      const json checked = host->invoke("check_update");
      if (each.refused)
        EXPECT_EQ(checked.value("error", std::string()), "检查更新失败：更新清单过大") << checked.dump();
      else
        EXPECT_EQ(checked.value("ok", false), true) << checked.dump();
    }
  }
}

}  // namespace
}  // namespace vyre::e2e
