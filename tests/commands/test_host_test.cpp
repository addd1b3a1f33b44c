// End to end through the loopback test host: the real binary, real HTTP on 127.0.0.1, the
// real back end behind it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "host/page_channel.hpp"

extern char** environ;

namespace vyre::test {
namespace {

using nlohmann::json;

#ifdef VYRE_TEST_HOST_BINARY

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Reply {
  int status = 0;
  std::string body;
};

// The host binary started with its own data and configuration folders.
class HostProcess {
 public:
  // `extra_env`: further NAME=value entries for the host's environment.
  explicit HostProcess(std::vector<std::string> extra_env = {}) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + (dir_ / "data").string(),
                                         "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                         "HOME=" + dir_.path().string()};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VYRE_TEST_HOST_BINARY), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, VYRE_TEST_HOST_BINARY, &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* stream = ::fdopen(out[0], "r");
    char line[256] = {};
    EXPECT_NE(std::fgets(line, sizeof line, stream), nullptr);
    std::fclose(stream);
    char token[128] = {};
    EXPECT_EQ(std::sscanf(line, "READY %d %127s", &port_, token), 2) << line;
    token_ = token;
  }
  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // The reply, read within `bound_seconds`; status 0 when none came.
  Reply request(const std::string& method, const std::string& target, const std::string& body,
                std::optional<std::string> token, long bound_seconds = 60) const {
    const int fd = connect_loopback(port_);
    if (fd < 0) return {};
    timeval bound{.tv_sec = bound_seconds, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (token) text += "X-Vyre-Token: " + *token + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[8192];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    Reply reply;
    std::sscanf(response.c_str(), "HTTP/1.1 %d", &reply.status);
    const auto split = response.find("\r\n\r\n");
    if (split != std::string::npos) reply.body = response.substr(split + 4);
    return reply;
  }

  json invoke(const std::string& cmd, const json& args = json::object()) const {
    const Reply reply = request("POST", "/invoke", json{{"cmd", cmd}, {"args", args}}.dump(), token_);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  Reply post(const std::string& path, const json& body) const { return request("POST", path, body.dump(), token_); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

// Reads the event stream on a thread of its own.
class EventStream {
 public:
  explicit EventStream(const HostProcess& host) {
    fd_ = connect_loopback(host.port());
    const std::string text = "GET /events?token=" + host.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) {
        std::lock_guard hold(mutex_);
        raw_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
    });
    wait_for(": connected");
  }
  ~EventStream() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  bool wait_for(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return raw_.find(text) != std::string::npos; });
  }
  // The events seen so far, without the stream's opening count.
  std::vector<json> events() {
    std::lock_guard hold(mutex_);
    std::vector<json> out;
    std::size_t pos = 0;
    while ((pos = raw_.find("data: ", pos)) != std::string::npos) {
      const auto end = raw_.find("\n\n", pos);
      if (end == std::string::npos) break;
      json message = json::parse(raw_.substr(pos + 6, end - pos - 6));
      if (!message.contains("hello")) out.push_back(std::move(message));
      pos = end;
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string raw_;
};

TEST(TestHost, EveryRequestNeedsTheToken) {
  HostProcess host;
  EXPECT_EQ(host.request("POST", "/invoke", R"({"cmd":"get_settings"})", std::nullopt).status, 403);
  EXPECT_EQ(host.request("POST", "/invoke", R"({"cmd":"get_settings"})", std::string(32, '0')).status, 403);
  EXPECT_EQ(host.request("GET", "/test/opened", "", std::nullopt).status, 403);
  const json settings = host.invoke("get_settings");
  EXPECT_EQ(settings["ok"], true);
  EXPECT_EQ(settings["value"]["theme"], "system");
  EXPECT_EQ(host.invoke("nope")["error"], "Command nope not found");
  EXPECT_EQ(host.invoke("plugin:updater|check")["error"], "Command plugin:updater|check not allowed");
}

// Sends `head` (and nothing more) on a new connection; answers the status of the reply, read
// with a generous bound, or 0 when none came.
int status_for_head_only(const HostProcess& host, const std::string& head) {
  const int fd = connect_loopback(host.port());
  if (fd < 0) return 0;
  timeval bound{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char buf[512] = {};
  const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  int status = 0;
  if (n > 0) std::sscanf(buf, "HTTP/1.1 %d", &status);
  return status;
}

// What the host process holds now, from /proc.
std::size_t socket_count(pid_t pid) {
  std::size_t n = 0;
  const auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& fd : std::filesystem::directory_iterator(folder)) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with("socket:")) ++n;
  }
  return n;
}
int thread_count(pid_t pid) {
  std::ifstream status(std::filesystem::path("/proc") / std::to_string(pid) / "status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return 0;
}

TEST(TestHost, TheTokenIsCheckedBeforeABodyIsRead) {
  HostProcess host;
  // The body announced is never sent: the answer cannot depend on reading it.
  EXPECT_EQ(status_for_head_only(host, "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Length: 10000000\r\n\r\n"),
            403);
  // With the token, a body over the cap is refused unread as well.
  EXPECT_EQ(status_for_head_only(host, "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vyre-Token: " +
                                           host.token() + "\r\nContent-Length: 1000000000\r\n\r\n"),
            413);
  // Arguments nested far too deep are a plain refusal, and the host serves on.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Reply refused =
      host.request("POST", "/invoke", R"({"cmd":"get_settings","args":{"x":)" + deep + "}}", host.token());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(host.invoke("get_settings")["ok"], true);
}

// `count` connections, each sent the start of a request and left open; those that could not
// connect are left out.
std::vector<int> start_requests(const HostProcess& host, std::size_t count, std::string_view start) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connect_loopback(host.port());
    if (fd < 0) continue;
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  return fds;
}

TEST(TestHost, ConnectionsShareABoundedSetOfThreads) {
  HostProcess host;
  ASSERT_EQ(host.invoke("get_settings")["ok"], true);
  const std::size_t sockets_before = socket_count(host.pid());
  const int threads_before = thread_count(host.pid());
  // Connections that never finish their request: each would hold a thread of its own if the
  // host started one per connection. The host drops them after its read time-out, so the test
  // looks while at least half of them are held at once.
  constexpr std::size_t kIdle = 64;
  const std::vector<int> idle = start_requests(host, kIdle, "GET /");
  ASSERT_EQ(idle.size(), kIdle);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int threads_seen = 0;
  bool held = false;
  while (!held && std::chrono::steady_clock::now() < end) {
    held = socket_count(host.pid()) >= sockets_before + kIdle / 2;
    threads_seen = thread_count(host.pid());
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(held);
  EXPECT_LE(threads_seen, threads_before + 2);  // the same threads, whatever the connections
  for (int fd : idle) ::close(fd);
  // Once they are gone the host answers as before.
  EXPECT_EQ(host.invoke("get_settings")["ok"], true);
}

// More clients than the server has threads, each sending a header line every second and never
// ending its request (no token: it is checked once the headers are in). Each wait for bytes is
// short, so only the bound on a whole request drops them; a command is then served.
TEST(TestHost, ClientsThatTrickleTheirHeadersAreDropped) {
  HostProcess host;
  constexpr std::size_t kSlow = 70;
  const std::vector<int> slow = start_requests(host, kSlow, "POST /invoke HTTP/1.1\r\n");
  ASSERT_EQ(slow.size(), kSlow);
  std::atomic<std::size_t> dropped = 0;
  // Joined on every way out of the test, before the host ends.
  std::jthread trickle([&](std::stop_token stop) {
    std::vector<bool> gone(kSlow, false);
    for (int line = 0; !stop.stop_requested(); ++line) {
      for (std::size_t i = 0; i < kSlow; ++i) {
        if (gone[i]) continue;
        char byte;
        const ssize_t n = ::recv(slow[i], &byte, 1, MSG_DONTWAIT);
        // Answered (the request cut off) or closed by the host.
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          gone[i] = true;
          ++dropped;
          continue;
        }
        const std::string header = "X-Line-" + std::to_string(line) + ": x\r\n";
        ::send(slow[i], header.data(), header.size(), MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the clients' own pace
    }
  });
  // Answered within the client's generous bound, while the slow clients go on sending.
  const json settings = host.invoke("get_settings");
  EXPECT_TRUE(settings.contains("ok") && settings["ok"] == true) << settings.dump();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (dropped < kSlow && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dropped, kSlow);
  trickle.request_stop();
  trickle.join();
  for (int fd : slow) ::close(fd);
}

TEST(TestHost, ImportEventIsNumberedBeforeItsAnswer) {
  HostProcess host;
  EventStream events(host);
  const auto vault = host.dir() / "e2e.vyre";
  // The product's Argon2 costs apply here: the host is the real back end.
  const json created = host.invoke("create_vault", {{"req", {{"path", vault.string()}, {"password", "password1"},
                                                             {"sizeMb", 16}, {"name", "端到端"}}}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  EXPECT_EQ(created["value"]["info"]["m_cost"], 65536);
  write_file(host.dir() / "in.txt", "data");
  const json imported = host.invoke("import_paths", {{"paths", {(host.dir() / "in.txt").string()}}, {"dest", ""}});
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  ASSERT_TRUE(events.wait_for("vault-changed"));
  const auto seen = events.events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["event"], "vault-changed");
  EXPECT_EQ(seen[0]["payload"], nullptr);
  EXPECT_LT(seen[0]["seq"].get<int>(), imported["seq"].get<int>());
  // The answer also counts the events sent before it, which the page waits for.
  EXPECT_EQ(seen[0]["n"], 1);
  EXPECT_EQ(imported["events"], 1);
  EXPECT_EQ(host.invoke("list_dir", {{"dir", ""}})["value"][0]["name"], "in.txt");
  EXPECT_EQ(host.invoke("lock_vault")["value"], nullptr);
  ASSERT_TRUE(events.wait_for("vault-locked"));
  EXPECT_TRUE(std::filesystem::exists(host.dir() / "data" / "com.tolvek.vyrestone" / "audit.jsonl"));
}

TEST(TestHost, ScriptedDesktopServices) {
  HostProcess host;
  EventStream events(host);
  ASSERT_EQ(host.post("/test/dialog", {{"answers", {"/picked/a.vyre", nullptr, json::array({"/x", "/y"}), true}}}).status, 200);
  EXPECT_EQ(host.invoke("plugin:dialog|open", {{"options", {{"title", "t"}}}})["value"], "/picked/a.vyre");
  EXPECT_EQ(host.invoke("plugin:dialog|save", {{"options", json::object()}})["value"], nullptr);
  EXPECT_EQ(host.invoke("plugin:dialog|open", {{"options", {{"multiple", true}}}})["value"], json::array({"/x", "/y"}));
  EXPECT_EQ(host.invoke("plugin:dialog|message", {{"message", "确定？"}})["value"], true);
  EXPECT_EQ(host.invoke("plugin:dialog|open", json::object())["value"], nullptr);  // queue empty

  ASSERT_EQ(host.post("/test/drop", {{"type", "drop"}, {"paths", {"/d/f.txt"}}}).status, 200);
  ASSERT_TRUE(events.wait_for("vyre://drag-drop"));
  EXPECT_EQ(events.events().back()["payload"]["paths"], json::array({"/d/f.txt"}));

  write_file(host.dir() / "shown.txt", "x");
  EXPECT_EQ(host.invoke("reveal_path", {{"path", (host.dir() / "shown.txt").string()}})["ok"], true);
  EXPECT_EQ(host.invoke("reveal_path", {{"path", "shown.txt"}})["error"], "path is not absolute: shown.txt");
  EXPECT_EQ(host.invoke("plugin:opener|open_url", {{"url", "https://example.com/"}})["ok"], true);
  EXPECT_EQ(host.invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}})["ok"], false);
  const Reply opened = host.request("GET", "/test/opened", "", host.token());
  EXPECT_EQ(json::parse(opened.body),
            json::array({(host.dir() / "shown.txt").string(), "https://example.com/"}));

  EXPECT_EQ(host.invoke("plugin:autostart|is_enabled")["value"], false);
  EXPECT_EQ(host.invoke("plugin:autostart|enable")["ok"], true);
  EXPECT_EQ(host.invoke("plugin:autostart|is_enabled")["value"], true);
  EXPECT_TRUE(std::filesystem::exists(host.dir() / "config" / "autostart"));
}

// The first bytes of a new event stream's answer (its status line at least), read with a
// generous bound; the connection stays open for the caller.
struct StreamAttempt {
  int fd = -1;
  int status = 0;
  std::string head;
};
StreamAttempt open_stream(const HostProcess& host, int receive_buffer = 0) {
  StreamAttempt attempt;
  attempt.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, so the window the host may fill stays this small.
  if (receive_buffer > 0)
    ::setsockopt(attempt.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(host.port()));
  if (::connect(attempt.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return attempt;
  timeval bound{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(attempt.fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string text = "GET /events?token=" + host.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(attempt.fd, text.data(), text.size(), MSG_NOSIGNAL);
  char buf[1024];
  while (attempt.head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(attempt.fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    attempt.head.append(buf, static_cast<std::size_t>(n));
  }
  std::sscanf(attempt.head.c_str(), "HTTP/1.1 %d", &attempt.status);
  return attempt;
}

TEST(TestHost, EventStreamsAreCappedSoCommandsKeepTheirThreads) {
  HostProcess host;
  // As many streams as the server has threads: beyond the cap they are refused at once, and a
  // command is still answered while the others stay open.
  std::vector<StreamAttempt> attempts;
  for (int i = 0; i < 64; ++i) attempts.push_back(open_stream(host));
  std::vector<int> open;
  std::size_t refused = 0;
  for (auto& attempt : attempts) {
    if (attempt.status == 200) {
      open.push_back(attempt.fd);
      continue;
    }
    EXPECT_EQ(attempt.status, 503) << attempt.head;
    ++refused;
    ::close(attempt.fd);
  }
  EXPECT_EQ(open.size(), host::PageChannel::MAX_STREAMS);
  EXPECT_EQ(refused, 64 - host::PageChannel::MAX_STREAMS);
  EXPECT_EQ(host.invoke("get_settings")["ok"], true);
  // Once a stream is gone (the host notices at its next write), a new one is let in.
  ::close(open.back());
  open.pop_back();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  StreamAttempt again;
  while (std::chrono::steady_clock::now() < end) {
    again = open_stream(host);
    if (again.status == 200) break;
    ::close(again.fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(again.status, 200);
  ::close(again.fd);
  for (int fd : open) ::close(fd);
}

std::size_t peak_memory_kib(pid_t pid) {
  std::ifstream status(std::filesystem::path("/proc") / std::to_string(pid) / "status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  return 0;
}

TEST(TestHost, AStreamThatIsNotReadIsClosedOnceItFallsBehind) {
  // One allocation arena and no sanitizer quarantine: memory a request has freed is used again
  // by the next one whichever thread serves it, so the host's peak shows what it keeps.
  HostProcess host({"MALLOC_ARENA_MAX=1", "ASAN_OPTIONS=quarantine_size_mb=0"});
  StreamAttempt unread = open_stream(host, 4096);
  ASSERT_EQ(unread.status, 200);
  const std::size_t peak_before = peak_memory_kib(host.pid());
  const std::string drop = json{{"type", "drop"}, {"paths", {"/" + std::string(1024 * 1024, 'p')}}}.dump();
  constexpr int kDrops = 100;
  for (int i = 0; i < kDrops; ++i)
    ASSERT_EQ(host.request("POST", "/test/drop", drop, host.token()).status, 200) << i;
  // Kept for the unread stream, the drops alone would be 100 MiB.
  const std::size_t grown_mib = (peak_memory_kib(host.pid()) - peak_before) / 1024;
  EXPECT_LT(grown_mib, 75u);
  // Its connection ends short of the last drop.
  std::string rest;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(unread.fd, buf, sizeof buf, 0)) > 0) rest.append(buf, static_cast<std::size_t>(n));
  EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "the stream was not closed";
  EXPECT_EQ(rest.find("\"n\":" + std::to_string(kDrops) + ","), std::string::npos);
  ::close(unread.fd);
  // A stream that reads gets what comes next.
  EventStream events(host);
  ASSERT_EQ(host.post("/test/drop", {{"type", "drop"}, {"paths", {"/d/after.txt"}}}).status, 200);
  EXPECT_TRUE(events.wait_for("/d/after.txt"));
}

// A chunked body is held to the same cap as one of announced length: the host stops reading it
// there, answers 413 and closes the connection, rather than taking in all the client sends.
TEST(TestHost, AChunkedBodyIsCutOffAtTheCap) {
  HostProcess host({"MALLOC_ARENA_MAX=1", "ASAN_OPTIONS=quarantine_size_mb=0"});
  ASSERT_EQ(host.invoke("get_settings")["ok"], true);
  const std::size_t peak_before = peak_memory_kib(host.pid());
  const int fd = connect_loopback(host.port());
  ASSERT_GE(fd, 0);
  timeval bound{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string head = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vyre-Token: " + host.token() +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The answer is read as it comes, while the body is still being sent.
  std::string answer;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  });
  // 1 MiB chunks, up to 1 GiB, until the host stops taking them.
  const std::string chunk = "100000\r\n" + std::string(1 << 20, 'c') + "\r\n";
  constexpr std::size_t kChunks = 1024;
  std::size_t sent = 0;
  for (; sent < kChunks; ++sent) {
    std::string_view rest = chunk;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!rest.empty()) break;
  }
  ::shutdown(fd, SHUT_WR);
  reader.join();
  ::close(fd);
  EXPECT_LT(sent, kChunks);
  // The answer may be lost to the reset of a connection closed with bytes unread; and on a slow
  // machine the request's time may run out before its bytes do (400).
  if (!answer.empty()) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413") || answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 80);
  }
  // No more than the cap was held, where the whole body would be 1 GiB.
  const std::size_t grown_mib = (peak_memory_kib(host.pid()) - peak_before) / 1024;
  EXPECT_LT(grown_mib, 200u);
  // A chunked body under the cap is read as before.
  const int small = connect_loopback(host.port());
  ASSERT_GE(small, 0);
  ::setsockopt(small, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string body = R"({"cmd":"get_settings"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  const std::string whole = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Vyre-Token: " +
                            host.token() + "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body +
                            "\r\n0\r\n\r\n";
  ::send(small, whole.data(), whole.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(small, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  ::close(small);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
}

// A connection that sends nothing is closed after about a second, and holds no server thread
// meanwhile: with twice as many of them as the host has threads, a command is still answered
// long before the keep-alive time-out would have let them go twice.
TEST(TestHost, ConnectionsThatSendNothingAreClosedSoon) {
  HostProcess host;
  ASSERT_EQ(host.invoke("get_settings")["ok"], true);
  const int lone = connect_loopback(host.port());
  ASSERT_GE(lone, 0);
  timeval bound{.tv_sec = 4, .tv_usec = 0};
  ::setsockopt(lone, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char byte;
  EXPECT_EQ(::recv(lone, &byte, 1, 0), 0) << "not closed within 4 s";
  ::close(lone);

  constexpr std::size_t kIdle = 128;  // twice the server's threads
  const std::vector<int> idle = start_requests(host, kIdle, "");
  ASSERT_EQ(idle.size(), kIdle);
  const Reply reply = host.request("POST", "/invoke", R"({"cmd":"get_settings"})", host.token(), 8);
  EXPECT_EQ(reply.status, 200) << "not answered within 8 s";
  // Each of them was closed by the host, having sent nothing.
  for (int fd : idle) {
    timeval generous{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof generous);
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
}

#else
TEST(TestHost, NotBuilt) { GTEST_SKIP() << "the test host binary is not part of this build"; }
#endif

}  // namespace
}  // namespace vyre::test
