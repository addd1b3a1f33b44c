// One loopback test host driven end to end from this Linux program: the Linux build started
// directly, or the Windows build started under Wine in a Wine prefix of its own. Each host has
// its own work folder; the paths a test hands it are Linux paths mapped to the host's own form
// (Wine shows the Linux root as drive Z:), and its answers are mapped back, so the answers of
// both hosts can be compared as they are.
// Thread-safety: one thread drives a host at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyre::e2e {

struct HttpReply {
  int status = 0;
  std::string body;
};

// A temporary folder, removed with everything in it.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& prefix);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class HostUnderTest {
 public:
  enum class System { Linux, Windows };

  // Vaults made by a host carry these cheap Argon2id costs ("m_cost,t_cost,p_cost"; two lanes,
  // so lanes are still exercised), or the product's when the text is empty.
  static constexpr const char* TEST_KDF = "256,1,2";

  // How the Windows host meets its new Wine prefix: started at once, while Wine still sets the
  // prefix up in processes of its own beside it, or only once that set-up has ended (for
  // timings, which would otherwise include that work).
  enum class Prefix { StartAtOnce, SetUpFirst };

  // The host's standard input: a pipe this program holds, or /dev/null (NUL to the Windows host),
  // as a service manager, a CI step or nohup starts a program.
  enum class Input { Pipe, Null };

  // Starts the host and waits for its "READY <port> <token>" line; `program` is the Linux
  // binary, or the Windows one to run under Wine; `extra_env`: further NAME=value entries for
  // its environment. Failure: the reason, from start_failure().
  HostUnderTest(System system, std::string program, std::string kdf = TEST_KDF,
                Prefix prefix = Prefix::StartAtOnce, Input input = Input::Pipe,
                std::vector<std::string> extra_env = {});
  ~HostUnderTest();
  HostUnderTest(const HostUnderTest&) = delete;
  HostUnderTest& operator=(const HostUnderTest&) = delete;

  const std::optional<std::string>& start_failure() const { return start_failure_; }
  System system() const { return system_; }
  const char* name() const { return system_ == System::Linux ? "linux" : "windows"; }
  // Where it listens on 127.0.0.1, and the token its requests carry, for raw connections.
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // This host's work folder (a Linux path), where tests put what the host reads and writes.
  const std::filesystem::path& work() const { return work_.path(); }

  // A Linux path as this host names it.
  std::string host_path(const std::filesystem::path& linux_path) const;
  // A device that is not a file, as this host names it.
  std::string device_path() const;
  // Every text of `answer` with this host's paths under its work folder written as
  // "<work>/relative/path", so two hosts' answers compare equal.
  nlohmann::json portable(nlohmann::json answer) const;

  // `body_length` when given is the length announced, and no body is sent: a reply that comes
  // anyway was decided before any body was read.
  HttpReply request(const std::string& method, const std::string& target, const std::string& body,
                    std::optional<std::size_t> body_length = std::nullopt) const;
  // POST /invoke; the host's answer object ({"ok", "value"|"error", ...}), or {"status", "body"}
  // of any other reply.
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) const;

  // How many threads the host's process runs now, counted in /proc (under Wine each Windows
  // thread is one of the process's tasks); nullopt when the process cannot be found.
  std::optional<std::size_t> thread_count() const;

  // Asks the host to stop as its system and input allow: SIGTERM to the Linux host; to the
  // Windows host the end of its input pipe, or with no pipe SIGINT, which Wine hands it as a
  // console's Ctrl+C. True when it then ended by itself (within a bound), false when it had to
  // be killed or was not running.
  bool stop();

 private:

  System system_;
  std::string program_;
  Input input_;
  WorkFolder work_{"vyre-e2e"};
  std::optional<WorkFolder> wine_prefix_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string token_;
  std::optional<std::string> start_failure_;
};

// The hosts this run drives: the Linux host always, the Windows host when
// VYRE_E2E_WINDOWS_HOST names its program. Started on first use, stopped at exit.
const std::vector<std::unique_ptr<HostUnderTest>>& hosts_under_test();
HostUnderTest& linux_host();
HostUnderTest* windows_host();

}  // namespace vyre::e2e
