// Test harness for the command layer: a real application context rooted in a temporary folder,
// a real task runtime, and invoke() that sends a command exactly as the page does (a name and
// JSON text) and waits for its one answer. Events and answers are logged in the order they
// arrive, so tests can check what the page would see first.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_context.hpp"
#include "app/commands/command_dispatcher.hpp"
#include "app/commands/page_router.hpp"
#include "app/commands/task_runtime.hpp"
#include "app/event_sink.hpp"
#include "app/setup_app.hpp"

namespace vyre::test {

// Cheap Argon2id costs for vaults made in tests.
inline constexpr KdfParams TEST_KDF{256, 1, 1};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyre-cmd-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Nothing for a file that cannot be opened. Read through the stream buffer in blocks: a vault's
// megabytes a character at a time took most of some tests' time under the sanitizers.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return std::move(bytes).str();
}

// What the page receives, in arrival order: "event <name> <payload>" and "answer <text>".
class PageLog {
 public:
  void add(std::string line) {
    std::lock_guard hold(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard hold(mutex_);
    return lines_;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.starts_with("event ")) out.push_back(line.substr(6));
    return out;
  }
  void clear() {
    std::lock_guard hold(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class LoggingSink : public EventSink {
 public:
  explicit LoggingSink(std::shared_ptr<PageLog> log) : log_(std::move(log)) {}
  void emit(std::string_view event, const nlohmann::json& payload) override {
    log_->add("event " + std::string(event) + " " + payload.dump());
  }

 private:
  std::shared_ptr<PageLog> log_;
};

// A monotonic clock that moves only when the test says so.
class ManualClock {
 public:
  MonotonicInstant now() const { return MonotonicInstant(std::chrono::seconds(seconds_.load())); }
  void advance(std::int64_t seconds) { seconds_ += seconds; }

 private:
  std::atomic<std::int64_t> seconds_{3600};
};

class CommandHarness {
 public:
  CommandHarness() {
    context_.app.clock.monotonic_now = [c = clock_] { return c->now(); };
    data_ = dir_ / "data";
    context_.app.data_dir_rule = DataDirRule{
        .executable_path = [exe = dir_ / "bin" / "vyrestone"] { return std::optional(exe); },
        .user_data_folder = [d = data_] { return std::optional(d); },
    };
    context_.app.events = std::make_shared<LoggingSink>(log_);
    context_.app.audit_uploader = nullptr;
    context_.runtime = runtime_.get();
    context_.kdf = TEST_KDF;
    watcher_ = setup_app(context_.app);
  }
  ~CommandHarness() {
    runtime_.reset();  // every pending command ends before the state goes
  }

  // Sends one command as the page does and waits for its answer.
  CommandAnswer invoke(const std::string& name, const std::string& args_json = "{}") {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    auto parsed = parse_command_json(args_json);
    EXPECT_TRUE(parsed.has_value()) << args_json;
    CommandRequest request{name, CommandArgs{parsed.value_or(Json::object()), false},
                           Responder([promise, log = log_](CommandAnswer answer) {
                             log->add("answer " + (answer ? *answer : "error " + answer.error()));
                             promise->set_value(std::move(answer));
                           })};
    if (!command_dispatcher(context_, std::move(request)))
      return std::unexpected("Command " + name + " not found");
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from " << name;
      return std::unexpected(std::string("timeout"));
    }
    return future.get();
  }

  // The answer parsed, failing the test on an error answer.
  nlohmann::json ok(const std::string& name, const std::string& args_json = "{}") {
    auto answer = invoke(name, args_json);
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error());
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }

  // The error text, failing the test on a success answer.
  std::string error(const std::string& name, const std::string& args_json = "{}") {
    auto answer = invoke(name, args_json);
    EXPECT_FALSE(answer.has_value()) << name << " answered " << (answer ? *answer : "");
    return answer ? std::string() : answer.error();
  }

  // Creates and opens a vault through the command; returns its path.
  std::filesystem::path create_vault(const std::string& file = "v.vyre", std::uint64_t size_mb = 16,
                                     const std::string& password = "password1",
                                     std::uint64_t reserve_mb = 0) {
    const auto path = dir_ / file;
    nlohmann::json req = {{"path", path.string()},       {"password", password},
                          {"sizeMb", size_mb},           {"name", "测试"},
                          {"hiddenReserveMb", reserve_mb}};
    ok("create_vault", nlohmann::json{{"req", req}}.dump());
    return path;
  }

  AppState& state() { return context_.app.state(); }
  ManualClock& clock() { return *clock_; }
  // The last recorded activity, in the manual clock's seconds.
  std::int64_t last_activity() {
    auto guard = state().last_activity.lock();
    return std::chrono::duration_cast<std::chrono::seconds>(guard->time_since_epoch()).count();
  }
  const CommandContext& context() const { return context_; }
  CommandContext& context() { return context_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::filesystem::path& data() const { return data_; }
  PageLog& log() { return *log_; }
  std::shared_ptr<PageLog> shared_log() { return log_; }

 private:
  TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::filesystem::path data_;
  std::shared_ptr<PageLog> log_ = std::make_shared<PageLog>();
  std::unique_ptr<TaskRuntime> runtime_ = std::make_unique<TaskRuntime>();
  CommandContext context_;
  std::jthread watcher_;
};

inline std::string json_text(const nlohmann::json& value) { return value.dump(); }

}  // namespace vyre::test
