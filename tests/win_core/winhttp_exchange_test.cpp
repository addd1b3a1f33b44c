// The WinHTTP exchange behind the Windows audit upload, against loopback servers
// of the test's own (Winsock): answers and their cap, redirects followed and counted here, an
// answer cut short, the request line as the Linux form sends it, and the one deadline of the
// whole exchange against a silent and a slow-drip server, with the upload slots it frees.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/audit_upload.hpp"
#include "app/platform/http_url_win32.hpp"
#include "app/platform/winhttp_error_text_win32.hpp"
#include "app/platform/winhttp_transfer_win32.hpp"

namespace vyre {
namespace {

using namespace std::chrono_literals;

// One accepted connection, as the server's handler sees it.
class ServerConnection {
 public:
  // Keeps references to the server's stop flag, mutex and stop condition rather than copies, so a
  // connection is only valid while its LoopbackServer lives; serve builds one on its stack for the
  // length of the handler call.
  ServerConnection(SOCKET socket, const std::atomic<bool>& stopping, std::mutex& mutex, std::condition_variable& stop)
      : socket_(socket), stopping_(stopping), mutex_(mutex), stop_(stop) {}
  // True only when a single send call reports every byte written; a short write or SOCKET_ERROR
  // counts as failure, which is what ends the body-drip loop once the client has gone.
  bool send_text(const std::string& text) {
    return send(socket_, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
  }
  // Pauses a drip; false once the server is stopping.
  bool pause(std::chrono::milliseconds interval) {
    // Uses the server's one mutex so the destructor's update of stopping_ under that lock cannot
    // slip between the predicate check and the wait.
    std::unique_lock hold(mutex_);
    // wait_for with a predicate returns true when stopping became true, so the negation is true
    // only when the whole interval passed quietly.
    return !stop_.wait_for(hold, interval, [this] { return stopping_.load(); });
  }
  void hold_until_stopped() {
    // Blocks the handler's thread until the destructor sets stopping_ and notifies; this is how a
    // silent server keeps the client waiting without ever answering.
    std::unique_lock hold(mutex_);
    stop_.wait(hold, [this] { return stopping_.load(); });
  }

 private:
  SOCKET socket_;
  const std::atomic<bool>& stopping_;
  std::mutex& mutex_;
  std::condition_variable& stop_;
};

// Serves each connection on a thread of its own with `handler(request head and body, connection)`.
class LoopbackServer {
 public:
  using Handler = std::function<void(const std::string&, ServerConnection&)>;

  // Binds to loopback with sin_port left at zero so Winsock picks a free port, then reads the port
  // back with getsockname; the acceptor thread starts last, once listener_ and port_ are set.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA data;
    // Each server makes its own WSAStartup call, paired with WSACleanup in the destructor; Winsock
    // counts these calls, so two servers alive at once in one test each keep Winsock started.
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  // The shutdown order matters: mark stopping and shut client sockets so blocked recv calls and
  // waits return, wake waiters, close the listener so accept fails, and join the acceptor before
  // walking connections_, which the acceptor appends to.
  ~LoopbackServer() {
    {
      std::lock_guard hold(mutex_);
      // Set under the mutex, not just atomically, so accept_all cannot add a socket after the
      // shutdown loop below has already run.
      stopping_ = true;
      // A connection the client pooled or still reads from would hold its thread for ever.
      for (const SOCKET client : clients_) shutdown(client, SD_BOTH);
    }
    stop_.notify_all();
    closesocket(listener_);
    acceptor_.join();
    for (std::thread& thread : connections_) thread.join();
    // Client sockets are closed only after every serving thread has joined, so no thread still
    // uses a closed handle.
    for (const SOCKET client : clients_) closesocket(client);
    WSACleanup();
  }
  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() {
    std::lock_guard hold(mutex_);
    // Returns a copy taken under the lock because serving threads push to requests_ concurrently.
    return requests_;
  }
  // Waits until `count` requests have come in.
  void wait_for_requests(std::size_t count) {
    std::unique_lock hold(mutex_);
    // Woken by serve after each request is recorded; there is no timeout, so it waits until the
    // count is reached.
    arrived_.wait(hold, [&] { return requests_.size() >= count; });
  }

 private:
  void accept_all() {
    for (;;) {
      const SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::lock_guard hold(mutex_);
      // Checked under the same lock the destructor takes, so a connection accepted during shutdown
      // is closed here instead of being served.
      if (stopping_) {
        closesocket(client);
        return;
      }
      clients_.push_back(client);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  // Reads until the head and the announced body are complete. For example, "\r\n\r\n" found at
  // index 100 with "Content-Length: 19" gives need = 100 + 4 + 19 = 123. Without that header, need
  // ends right after the blank line. The header match is case-sensitive.
  void serve(SOCKET client) {
    std::string request;
    char buffer[4096];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || request.size() < need) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      // A peer that closes or fails before the request is complete is dropped: nothing is recorded
      // and the handler never runs.
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        std::size_t length = 0;
        // stoul reads the digits after the 16-character "Content-Length: " prefix and stops at the
        // "\r".
        if (const std::size_t at = request.find("Content-Length: "); at != std::string::npos)
          length = std::stoul(request.substr(at + 16));
        need = end + 4 + length;
      }
    }
    {
      std::lock_guard hold(mutex_);
      requests_.push_back(request);
    }
    // Notified after the lock is released; wait_for_requests re-checks the count itself.
    arrived_.notify_all();
    ServerConnection connection(client, stopping_, mutex_, stop_);
    handler_(request, connection);
    // Sends FIN once the handler returns, which is how the client sees the end of an answer
    // without a length, such as /growing. The socket itself stays open until the destructor.
    shutdown(client, SD_SEND);
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable stop_;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> requests_;
  std::vector<SOCKET> clients_;
  std::list<std::thread> connections_;
  std::thread acceptor_;
};

// Builds a full answer with an exact Content-Length. Any extra header must carry its own CRLF. For
// example, body "ok" gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok".
std::string answer(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

LoopbackServer answering(std::function<std::string(const std::string&)> reply) {
  return LoopbackServer([reply](const std::string& request, ServerConnection& connection) {
    // The whole reply goes out in one send whose result is ignored; the connection is then shut by
    // serve.
    connection.send_text(reply(request));
  });
}

// Everything before the first CRLF, e.g. "GET /?q HTTP/1.1"; the whole text if there is no CRLF.
std::string request_line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

TEST(WinHttpUrl, ReadsAddressesAsTheLinuxFormDoes) {
  const std::string malformed(win32::MALFORMED_URL_TEXT);
  struct Case {
    const char* url;
    const char* target_or_error;
    // A zero port marks a case expected to fail, and target_or_error then holds the expected error
    // text.
    unsigned port = 0;
  };
  // The accepted cases show the fragment dropped, the scheme read case-insensitively, user info
  // ignored, an empty port taken as the scheme default, dot segments resolved and bytes past ASCII
  // percent-encoded in lowercase hex.
  const Case cases[] = {
      {"http://h:8080/a/b?x=1#frag", "/a/b?x=1", 8080},
      {"HTTPS://user@h", "/", 443},
      {"http://h?q", "/?q", 80},
      {"http://h:/x", "/x", 80},
      {"http://h/a/./b/../c", "/a/c", 80},
      {"http://h/caf\xC3\xA9", "/caf%c3%a9", 80},
      {"http://[::1]:81/", "/", 81},
      {"https://host:18444:1/ok", malformed.c_str()},
      {"http://h/a b", malformed.c_str()},
      {"http://h/a\tb", malformed.c_str()},
      {"http://h:99999/", malformed.c_str()},
      {"http://h:abc/", malformed.c_str()},
      {"http://h:+80/", malformed.c_str()},
      {"http:///x", malformed.c_str()},
      {"h/x", malformed.c_str()},
      {"ftp://h/", "Protocol \"ftp\" not supported or disabled in libcurl"},
  };
  for (const Case& c : cases) {
    const auto url = win32::parse_http_url(c.url);
    if (c.port == 0) {
      ASSERT_FALSE(url) << c.url;
      EXPECT_EQ(url.error(), c.target_or_error) << c.url;
    } else {
      ASSERT_TRUE(url) << c.url << ": " << url.error();
      EXPECT_EQ(url->target, c.target_or_error) << c.url;
      EXPECT_EQ(url->port, c.port) << c.url;
    }
  }
  EXPECT_EQ(win32::parse_http_url("http://[::1]:81/")->host, "::1");

  // Redirect targets resolve against this address: an absolute path keeps its fragment, a relative
  // name replaces the last segment "page", and a query alone keeps the path.
  const auto from = *win32::parse_http_url("http://h:81/dir/page?q=1");
  EXPECT_EQ(win32::redirect_url(from, "/x#f"), "http://h:81/x#f");
  EXPECT_EQ(win32::redirect_url(from, "next"), "http://h:81/dir/next");
  EXPECT_EQ(win32::redirect_url(from, "?r=2"), "http://h:81/dir/page?r=2");
  // A scheme-relative target keeps only the scheme; the default port 80 is not written out.
  EXPECT_EQ(win32::redirect_url(from, "//other/y"), "http://other/y");
  EXPECT_EQ(win32::redirect_url(from, "https://other/a b"), "https://other/a%20b");
}

TEST(WinHttpExchange, AnswersRedirectsAndTheSizeCap) {
  LoopbackServer server = answering([](const std::string& request) {
    if (request.starts_with("GET /moved ")) return answer("302 Found", "", "Location: /manifest\r\n");
    if (request.starts_with("GET /big ")) return answer("200 OK", std::string(5000, 'x'));
    // No length announced: the body ends with the connection.
    if (request.starts_with("GET /growing "))
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'x');
    return answer("200 OK", "{\"version\":\"2.0.0\"}");
  });
  win32::HttpExchange exchange;
  // 1000 bytes lies between the 19-byte manifest and the 5000-byte answers, so only those two trip
  // the cap.
  exchange.max_reply_bytes = 1000;
  exchange.url = server.url("/manifest");
  auto plain = win32::http_exchange(exchange);
  ASSERT_TRUE(plain) << plain.error().detail;
  EXPECT_EQ(plain->status, 200u);
  EXPECT_EQ(plain->body, "{\"version\":\"2.0.0\"}");

  // Without leave to follow, the redirect is the answer; with it, its target is.
  exchange.url = server.url("/moved");
  // max_redirects is still at its default here, and the 302 comes back as the result.
  auto held = win32::http_exchange(exchange);
  ASSERT_TRUE(held) << held.error().detail;
  EXPECT_EQ(held->status, 302u);
  exchange.max_redirects = 5;
  auto followed = win32::http_exchange(exchange);
  ASSERT_TRUE(followed) << followed.error().detail;
  EXPECT_EQ(followed->status, 200u);
  EXPECT_EQ(followed->body, "{\"version\":\"2.0.0\"}");

  // An announced length past the cap is refused before the body, in the Linux form's words; a
  // body that grows past it is too large.
  exchange.url = server.url("/big");
  auto big = win32::http_exchange(exchange);
  ASSERT_FALSE(big);
  // A length refused from the header is reported through detail, not through too_large, which is
  // kept for a body that grows past the cap.
  EXPECT_FALSE(big.error().too_large);
  EXPECT_EQ(big.error().detail, "Maximum file size exceeded");
  exchange.url = server.url("/growing");
  auto growing = win32::http_exchange(exchange);
  ASSERT_FALSE(growing);
  EXPECT_TRUE(growing.error().too_large);

  // Plain HTTP is refused before anything is sent when only HTTPS may be used.
  const std::size_t asked = server.requests().size();
  exchange.url = server.url("/manifest");
  exchange.allow_http = false;
  auto refused = win32::http_exchange(exchange);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "Protocol \"http\" not supported or disabled in libcurl");
  EXPECT_EQ(server.requests().size(), asked);
}

// /hop/N redirects N more times (relative, then absolute, the fragment of the Location dropped).
TEST(WinHttpExchange, FollowsAtMostFiveRedirectsOfAnAllowedScheme) {
  // Captured by reference because the handler needs the server's own port, known only after
  // construction; it is set before any exchange runs.
  unsigned short port = 0;
  LoopbackServer server = answering([&port](const std::string& request) {
    const std::string line = request_line(request);
    if (line.starts_with("GET /hop/")) {
      // Skips the nine characters of "GET /hop/"; stoi stops at the space before the version.
      const int left = std::stoi(line.substr(9));
      if (left == 0) return answer("200 OK", "arrived");
      // Tracing /hop/5: odd 5 gives relative "/hop/4#x" with 302, even 4 gives an absolute URL
      // with 302, 3 gives 307, then 2 and 1 give 302, and 0 answers. That is five redirects and
      // six requests.
      const std::string next = left % 2 ? "/hop/" + std::to_string(left - 1) + "#x"
                                        : "http://127.0.0.1:" + std::to_string(port) + "/hop/" + std::to_string(left - 1);
      return answer(left % 3 ? "302 Found" : "307 Temporary Redirect", "", "Location: " + next + "\r\n");
    }
    if (line.starts_with("GET /to-https ")) return answer("301 Moved", "", "Location: https://127.0.0.1:1/x\r\n");
    return answer("404 Not Found", "");
  });
  port = server.port();
  win32::HttpExchange exchange;
  exchange.max_reply_bytes = 1000;
  exchange.max_redirects = 5;
  exchange.url = server.url("/hop/5");
  auto five = win32::http_exchange(exchange);
  ASSERT_TRUE(five) << five.error().detail;
  EXPECT_EQ(five->body, "arrived");
  // Checks every request made so far, so no Location fragment was ever sent on the wire.
  for (const std::string& request : server.requests()) EXPECT_EQ(request_line(request).find('#'), std::string::npos);

  for (const char* path : {"/hop/6", "/hop/7"}) {
    const std::size_t before = server.requests().size();
    exchange.url = server.url(path);
    auto over = win32::http_exchange(exchange);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().detail, "Maximum (5) redirects followed");
    // Six requests means the first plus five followed redirects; the sixth redirect is refused
    // without a seventh request, for both even and odd start points.
    EXPECT_EQ(server.requests().size() - before, 6u);
  }

  // A redirect to a scheme the exchange may not use is refused, never followed.
  exchange.url = server.url("/to-https");
  exchange.allow_https = false;
  auto leaving = win32::http_exchange(exchange);
  ASSERT_FALSE(leaving);
  EXPECT_EQ(leaving.error().detail, "Protocol \"https\" not supported or disabled in libcurl");
}

TEST(WinHttpExchange, RefusesAnAnswerCutShortAndMalformedAddresses) {
  LoopbackServer server = answering([](const std::string&) {
    // Announces 510 bytes but sends 10, so 500 remain when the server closes, matching the
    // expected text.
    return "HTTP/1.1 200 OK\r\nContent-Length: 510\r\nConnection: close\r\n\r\n0123456789";
  });
  win32::HttpExchange exchange;
  exchange.max_reply_bytes = 1000;
  exchange.url = server.url("/short");
  auto short_answer = win32::http_exchange(exchange);
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(short_answer.error().detail, "transfer closed with 500 bytes remaining to read");

  const std::size_t asked = server.requests().size();
  // The second address carries two ports ("N:1"), which parsing must reject before any connection
  // is made.
  for (const std::string& url : {server.url("/a b"), "http://127.0.0.1:" + std::to_string(server.port()) + ":1/ok"}) {
    exchange.url = url;
    auto malformed = win32::http_exchange(exchange);
    ASSERT_FALSE(malformed) << url;
    EXPECT_EQ(malformed.error().detail, win32::MALFORMED_URL_TEXT) << url;
  }
  EXPECT_EQ(server.requests().size(), asked);

  exchange.url = "http://127.0.0.1:0/";
  auto port_zero = win32::http_exchange(exchange);
  ASSERT_FALSE(port_zero);
  // Only the prefix is checked because the elapsed time in the message varies from run to run.
  EXPECT_TRUE(port_zero.error().detail.starts_with("Failed to connect to 127.0.0.1 port 0 after ")) << port_zero.error().detail;
}

TEST(WinHttpExchange, SendsTheRequestLineAsTheLinuxFormDoes) {
  LoopbackServer server = answering([](const std::string&) { return answer("200 OK", "ok"); });
  win32::HttpExchange exchange;
  exchange.max_reply_bytes = 128;
  // The fragment must be dropped and the bytes past ASCII encoded in lowercase, as the first
  // expectation below shows.
  exchange.url = server.url("/caf\xC3\xA9/x?y=1#fragment");
  ASSERT_TRUE(win32::http_exchange(exchange));
  exchange.url = server.url("?q");
  ASSERT_TRUE(win32::http_exchange(exchange));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(request_line(requests[0]), "GET /caf%c3%a9/x?y=1 HTTP/1.1");
  EXPECT_EQ(request_line(requests[1]), "GET /?q HTTP/1.1");
}

TEST(WinHttpExchange, PostsTheBodyWithTheHeadersGiven) {
  LoopbackServer server = answering([](const std::string&) { return answer("200 OK", "ok"); });
  win32::HttpExchange exchange;
  exchange.method = "POST";
  exchange.url = server.url("/audit/in?x=1%20y");
  exchange.headers = {"Content-Type: application/json", "Connection: close"};
  exchange.body = "{\"action\":\"unlock\"}";
  exchange.max_reply_bytes = 128;
  ASSERT_TRUE(win32::http_exchange(exchange));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(request_line(requests[0]), "POST /audit/in?x=1%20y HTTP/1.1");
  // The Host line carries the port, and Content-Length is 19, the byte count of the JSON body.
  EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos)
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nContent-Length: 19\r\n"), std::string::npos) << requests[0];
  // No User-Agent may appear; only the given headers and those the exchange derives are sent.
  EXPECT_EQ(requests[0].find("User-Agent"), std::string::npos) << requests[0];
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"action\":\"unlock\"}")) << requests[0];
}

// The failures a user can meet read in words, never as a bare WinHTTP code.
TEST(WinHttpExchange, NamesTheFailuresAUserCanMeet) {
  // The stage supplies the host, port and elapsed time that the messages quote; 12ms appears as
  // "12 ms" or "12 milliseconds" depending on the code.
  const win32::ExchangeStage stage{.host = "updates.example", .port = 443, .elapsed = 12ms};
  struct Case {
    unsigned long code;
    unsigned long flags;
    const char* words;
  };
  const Case cases[] = {
      {12007, 0, "Could not resolve host: updates.example"},
      {12029, 0, "Failed to connect to updates.example port 443 after 12 ms: Couldn't connect to server"},
      {12002, 0, "Resolving timed out after 12 milliseconds"},
      {10060, 0, "Resolving timed out after 12 milliseconds"},
      {12157, 0, "SSL connect error: secure channel failure"},
      {12175, 0x8, "SSL certificate problem: unable to get local issuer certificate"},
      {12175, 0x10, "SSL: no alternative certificate subject name matches target host name 'updates.example'"},
      {12175, 0x20, "SSL certificate problem: certificate has expired or is not yet valid"},
      {12038, 0, "SSL: no alternative certificate subject name matches target host name 'updates.example'"},
      {12045, 0, "SSL certificate problem: unable to get local issuer certificate"},
      {12156, 0, "Redirect refused"},
  };
  // The same code 12175 yields three different texts depending on the flag bit passed with it.
  for (const Case& c : cases) EXPECT_EQ(win32::winhttp_error_text(c.code, c.flags, stage), c.words) << c.code;

  // A TLS handshake that a plain HTTP server never answers belongs to the connection's time, as
  // on Linux.
  LoopbackServer server = answering([](const std::string&) { return answer("400 Bad Request", ""); });
  win32::HttpExchange exchange;
  exchange.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  exchange.max_reply_bytes = 128;
  // Only the connect timeout is set, and the expected text is the connection timeout, not the
  // overall one.
  exchange.connect_timeout = 3s;
  auto failed = win32::http_exchange(exchange);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().detail.starts_with("Connection timed out after ")) << failed.error().detail;
}

// The system's own read of the answer does not return while a server keeps it waiting; the
// exchange's deadline ends it all the same. Each server is bounded: it lets go when it stops.
TEST(WinHttpExchange, OneDeadlineHoldsForTheWholeExchange) {
  struct Case {
    const char* name;
    LoopbackServer::Handler handler;
    const char* detail_end;
  };
  const Case cases[] = {
      {"silent", [](const std::string&, ServerConnection& c) { c.hold_until_stopped(); }, "with 0 bytes received"},
      {"head drip",
       [](const std::string&, ServerConnection& c) {
         // 40 bytes at one per 150ms takes about 6s, beyond the 3s deadline, so the head never
         // completes and nothing counts as received.
         const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
         for (std::size_t at = 0; at < head.size() && c.pause(150ms); ++at) c.send_text(head.substr(at, 1));
         c.hold_until_stopped();
       },
       "with 0 bytes received"},
      {"body drip",
       [](const std::string&, ServerConnection& c) {
         c.send_text("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
         // One byte per 100ms gives about 30 of the 100000 bytes within 3s; the loop ends when the
         // server stops or a send fails.
         while (c.pause(100ms) && c.send_text("x")) {
         }
       },
       "out of 100000 bytes received"},
  };
  for (const Case& c : cases) {
    // A fresh server per case; its destructor at the end of each iteration wakes held handlers so
    // the loop can move on.
    LoopbackServer server(c.handler);
    win32::HttpExchange exchange;
    exchange.url = server.url("/manifest");
    exchange.max_reply_bytes = 1 << 20;
    exchange.total_timeout = 3s;
    auto timed_out = win32::http_exchange(exchange);
    ASSERT_FALSE(timed_out) << c.name;
    EXPECT_TRUE(timed_out.error().detail.starts_with("Operation timed out after ")) << c.name << ": " << timed_out.error().detail;
    EXPECT_TRUE(timed_out.error().detail.ends_with(c.detail_end)) << c.name << ": " << timed_out.error().detail;
  }
}

// Uploads to a silent server end at their deadline and give their slots back, so a later record
// reaches a server that answers; for the bare address and for a URL alike.
TEST(WinHttpExchange, UploadsToASilentServerGiveTheirSlotsBack) {
  for (const std::string scheme : {"", "http://"}) {
    LoopbackServer silent([](const std::string&, ServerConnection& c) { c.hold_until_stopped(); });
    LoopbackServer working = answering([](const std::string&) { return answer("200 OK", "ok"); });
    AuditUploadOptions options;
    options.total_timeout = 1s;
    options.max_in_flight = 2;
    AuditUploader uploader(options);
    const std::string dead_end = scheme + "127.0.0.1:" + std::to_string(silent.port()) + "/in";
    // With max_in_flight 2, the first two submissions take both slots and the third is refused
    // while they hang.
    EXPECT_TRUE(uploader.submit(dead_end, {1, "unlock", "a"}));
    EXPECT_TRUE(uploader.submit(dead_end, {2, "unlock", "b"}));
    EXPECT_FALSE(uploader.submit(dead_end, {3, "unlock", "c"}));
    // Both uploads end at their 1s deadline, so this wait should return well before five minutes.
    EXPECT_TRUE(uploader.wait_idle(5min));
    EXPECT_TRUE(uploader.submit(scheme + "127.0.0.1:" + std::to_string(working.port()) + "/in", {4, "lock", "d"}));
    working.wait_for_requests(1);
    EXPECT_TRUE(working.requests()[0].starts_with("POST /in HTTP/1.1\r\n")) << working.requests()[0];

    // Closing the application does not wait out an upload's deadline.
    options.total_timeout = 5min;
    auto closing = std::make_unique<AuditUploader>(options);
    EXPECT_TRUE(closing->submit(dead_end, {5, "lock", "e"}));
    // Destroys the uploader while its upload to the silent server is pending; the test passes only
    // if this returns without waiting out the five-minute deadline.
    closing.reset();
  }
}

// The bare address's request goes out byte for byte as typed: a path past ASCII is not
// percent-encoded, the Host line carries the host alone, and the header lines stand in order.
TEST(WinHttpExchange, PostsTheBareAddressByteForByte) {
  LoopbackServer server = answering([](const std::string&) { return answer("200 OK", "ok"); });
  const AuditEntry entry{1700000000, "unlock", "\xE4\xBF\x9D\xE9\x99\xA9\xE5\xBA\x93"};
  std::string body;
  // The expected body is built by the same writer, so the comparison below checks the request
  // framing and not the JSON layout.
  write_audit_record_json(entry, body);
  post_audit_record("127.0.0.1:" + std::to_string(server.port()) + "/\xE5\xAE\xA1\xE8\xAE\xA1/in?x=%41", entry, {});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The path bytes go out unencoded, "%41" stays as typed, and the Host line has no port, unlike
  // the URL form.
  EXPECT_EQ(requests[0], "POST /\xE5\xAE\xA1\xE8\xAE\xA1/in?x=%41 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace
}  // namespace vyre
