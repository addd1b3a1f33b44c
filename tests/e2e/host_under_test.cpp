#include "host_under_test.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace vyre::e2e {
namespace {

using namespace std::chrono_literals;

// Wine sets its prefix up on the first start (about ten seconds on an idle machine) and starts
// slowly on busy cores; the bound only catches a host that never becomes ready.
constexpr auto READY_BOUND = 300s;
constexpr auto STOP_BOUND = 60s;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(name) + "=" + value : std::string();
}

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
};

// The child's standard input is a pipe whose write end is returned, or /dev/null when
// `null_input` is set (no write end then).
std::optional<Spawned> spawn(const std::vector<std::string>& argv_text, const std::vector<std::string>& env_text,
                             bool null_input = false) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (null_input)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = argv_text, env = env_text;
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    if (!e.empty()) envp.push_back(e.data());
  envp.push_back(nullptr);
  Spawned spawned;
  const int failed = posix_spawnp(&spawned.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  if (null_input)
    ::close(in[1]);
  else
    spawned.stdin_fd = in[1];
  spawned.stdout_fd = out[0];
  return spawned;
}

// The first line the host writes, or nothing when it ends or stays silent past the bound.
std::optional<std::string> read_first_line(int fd) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + READY_BOUND;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// Waits for the process to end, killing it once the bound has passed; true when it ended by
// itself.
bool reap(pid_t pid, std::chrono::seconds bound = STOP_BOUND) {
  const auto end = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Runs a program to its end (within the start bound), its output discarded.
void run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (const auto spawned = spawn(argv, env)) {
    ::close(spawned->stdin_fd);
    ::close(spawned->stdout_fd);
    reap(spawned->pid, READY_BOUND);
  }
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

WorkFolder::WorkFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

HostUnderTest::HostUnderTest(System system, std::string program, std::string kdf, Prefix prefix, Input input,
                             std::vector<std::string> extra_env)
    : system_(system), program_(program), input_(input) {
  const auto state = work() / ".host";
  std::filesystem::create_directories(state);
  std::vector<std::string> argv, env = {variable("PATH"), "HOME=" + state.string()};
  if (!kdf.empty()) env.push_back("VYRE_TEST_KDF=" + kdf);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  if (system_ == System::Linux) {
    argv = {program};
    env.push_back("XDG_DATA_HOME=" + (state / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (state / "config").string());
  } else {
    // A new prefix, without the Mono and Gecko installers' prompts and without a display.
    // Wine writes Windows file names to Linux ones in the charset of the Linux locale: without a
    // UTF-8 one, a name outside ASCII cannot be made at all.
    wine_prefix_.emplace("vyre-e2e-wine");
    // A run that set a prefix up once names it in VYRE_WINE_PREFIX_MODEL (scripts/test.sh): a copy
    // costs far less than Wine's set-up of a new prefix.
    if (const char* model = std::getenv("VYRE_WINE_PREFIX_MODEL"); model != nullptr && *model != '\0') {
      std::error_code ec;
      std::filesystem::copy(model, wine_prefix_->path(),
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    }
    argv = {"wine", program};
    env.insert(env.end(), {"WINEPREFIX=" + wine_prefix_->path().string(), "WINEDEBUG=-all",
                           "WINEDLLOVERRIDES=mscoree,mshtml=", "LANG=C.UTF-8"});
    if (prefix == Prefix::SetUpFirst) {
      run_to_end({"wine", "wineboot", "--init"}, env);
      run_to_end({"wineserver", "-w"}, env);  // until every process of the set-up has ended
    }
  }
  const auto spawned = spawn(argv, env, input_ == Input::Null);
  if (!spawned) {
    start_failure_ = "cannot start " + argv[0];
    return;
  }
  pid_ = spawned->pid;
  stdin_fd_ = spawned->stdin_fd;
  const auto line = read_first_line(spawned->stdout_fd);
  ::close(spawned->stdout_fd);
  char token[128] = {};
  if (!line || std::sscanf(line->c_str(), "READY %d %127s", &port_, token) != 2) {
    start_failure_ = std::string(name()) + " host did not report ready: " + line.value_or("(nothing)");
    return;
  }
  token_ = token;
}

HostUnderTest::~HostUnderTest() { stop(); }

bool HostUnderTest::stop() {
  if (pid_ <= 0) return false;
  if (system_ == System::Linux)
    ::kill(pid_, SIGTERM);
  else if (input_ == Input::Null)
    ::kill(pid_, SIGINT);
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  const bool ended_by_itself = reap(pid_);
  pid_ = -1;
  if (wine_prefix_) {
    // The prefix's server lingers after its last program; it goes before its folder does.
    const std::vector<std::string> env = {variable("PATH"), "WINEPREFIX=" + wine_prefix_->path().string()};
    if (const auto killer = spawn({"wineserver", "-k"}, env)) {
      ::close(killer->stdin_fd);
      ::close(killer->stdout_fd);
      reap(killer->pid);
    }
    if (const auto waiter = spawn({"wineserver", "-w"}, env)) {
      ::close(waiter->stdin_fd);
      ::close(waiter->stdout_fd);
      reap(waiter->pid);
    }
  }
  return ended_by_itself;
}

namespace {

// The NUL-separated text of a /proc file (a command line, an environment), or empty.
std::string proc_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::size_t> task_count(const std::filesystem::path& process) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(process / "task", ec), end; !ec && it != end; it.increment(ec)) ++count;
  if (ec || count == 0) return std::nullopt;
  return count;
}

}  // namespace

std::optional<std::size_t> HostUnderTest::thread_count() const {
  if (pid_ <= 0) return std::nullopt;
  if (system_ == System::Linux) return task_count("/proc/" + std::to_string(pid_));
  // Wine runs the program in a process of its own beside the loader it was started with: the one
  // whose command line names the program and whose environment names this host's prefix.
  const std::string program_name = std::filesystem::path(program_).filename().string();
  const std::string prefix_entry = std::string("WINEPREFIX=") + wine_prefix_->path().string() + '\0';
  std::optional<std::size_t> total;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (proc_text(it->path() / "cmdline").find(program_name) == std::string::npos) continue;
    if (('\0' + proc_text(it->path() / "environ")).find('\0' + prefix_entry) == std::string::npos) continue;
    if (const auto count = task_count(it->path())) total = total.value_or(0) + *count;
  }
  return total;
}

std::string HostUnderTest::host_path(const std::filesystem::path& linux_path) const {
  std::string text = linux_path.string();
  if (system_ == System::Linux) return text;
  replace_all(text, "/", "\\");
  return "Z:" + text;
}

std::string HostUnderTest::device_path() const {
  return system_ == System::Linux ? "/dev/zero" : "\\\\.\\NUL";
}

nlohmann::json HostUnderTest::portable(nlohmann::json answer) const {
  if (answer.is_string()) {
    std::string text = answer.get<std::string>();
    const std::string root = host_path(work());
    if (text.find(root) == std::string::npos) return answer;
    replace_all(text, root, "<work>");
    if (system_ == System::Windows) replace_all(text, "\\", "/");
    return text;
  }
  if (answer.is_structured())
    for (auto& item : answer) item = portable(std::move(item));
  return answer;
}

HttpReply HostUnderTest::request(const std::string& method, const std::string& target, const std::string& body,
                                 std::optional<std::size_t> body_length) const {
  HttpReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return reply;
  }
  // Generous: an import under Wine on two busy cores.
  timeval bound{.tv_sec = 300, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  text += "X-Vyre-Token: " + token_ + "\r\nContent-Length: " + std::to_string(body_length.value_or(body.size())) +
          "\r\n\r\n" + (body_length ? std::string() : body);
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string response;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::sscanf(response.c_str(), "HTTP/1.1 %d", &reply.status);
  if (const auto split = response.find("\r\n\r\n"); split != std::string::npos) reply.body = response.substr(split + 4);
  return reply;
}

nlohmann::json HostUnderTest::invoke(const std::string& cmd, const nlohmann::json& args) const {
  const HttpReply reply = request("POST", "/invoke", nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
  if (reply.status != 200) return {{"status", reply.status}, {"body", reply.body}};
  return nlohmann::json::parse(reply.body, nullptr, false);
}

const std::vector<std::unique_ptr<HostUnderTest>>& hosts_under_test() {
  static const auto hosts = [] {
    std::vector<std::unique_ptr<HostUnderTest>> started;
    started.push_back(std::make_unique<HostUnderTest>(HostUnderTest::System::Linux, VYRE_TEST_HOST_BINARY));
    const char* windows = std::getenv("VYRE_E2E_WINDOWS_HOST");
    if (windows != nullptr && *windows != '\0')
      started.push_back(std::make_unique<HostUnderTest>(HostUnderTest::System::Windows, windows));
    return started;
  }();
  return hosts;
}

HostUnderTest& linux_host() { return *hosts_under_test().front(); }

HostUnderTest* windows_host() {
  const auto& hosts = hosts_under_test();
  return hosts.size() > 1 ? hosts.back().get() : nullptr;
}

}  // namespace vyre::e2e
