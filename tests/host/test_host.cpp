#include "test_host.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "app/commands/command_args.hpp"
#include "app/commands/command_request.hpp"
#include "app/commands/json_writer.hpp"
#include "app/config/package_info.hpp"
#include "app/platform/xdg_autostart.hpp"
#include "app/setup_app.hpp"
#include "page_routes.hpp"

namespace vyre::host {
namespace {

HttpResponse json_response(int status, std::string body) {
  return HttpResponse{status, "application/json", {}, std::move(body)};
}

std::optional<UpdateCheckConfig> update_check_from_environment() {
  // Only a loopback manifest is ever asked: without this variable "check_update" answers that
  // the update component is not configured, so no test reaches the network.
  const char* url = std::getenv("VYRE_TEST_UPDATE_URL");
  if (url == nullptr || *url == '\0') return std::nullopt;
  UpdateCheckConfig config;
  config.endpoints = {url};
  config.current_version = std::string(PACKAGE_INFO.version);
  config.allow_loopback_http = true;
  config.connect_timeout = std::chrono::seconds(5);
  config.total_timeout = std::chrono::seconds(10);
  return config;
}

// Idle-lock tests cannot wait real minutes. VYRE_TEST_IDLE_MINUTE_MS (1 to 60000) lets one
// minute of idleness pass in that many milliseconds of real time, and has the watcher look 25
// times per such minute. Only the activity clock is sped up; nothing else reads it.
void speed_up_idle_lock_from_environment(AppContext& app) {
  const char* text = std::getenv("VYRE_TEST_IDLE_MINUTE_MS");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  const long minute_ms = std::strtol(text, &end, 10);
  if (*end != '\0' || minute_ms < 1 || minute_ms > 60000) return;
  const auto origin = std::chrono::steady_clock::now();
  const double scale = 60000.0 / static_cast<double>(minute_ms);
  app.clock.monotonic_now = [origin, scale] {
    const auto real = std::chrono::steady_clock::now() - origin;
    return origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * scale);
  };
  app.idle_check_interval = std::max(std::chrono::milliseconds(20), std::chrono::milliseconds(minute_ms / 25));
}

}  // namespace

std::string make_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 0xf];
  }
  return token;
}

void PageChannel::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard hold(mutex_);
  const std::uint64_t seq = ++seq_;
  std::string line = "data: ";
  line += nlohmann::json{{"event", std::string(event)}, {"payload", payload}, {"seq", seq}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += "\n\n";
  for (auto& subscriber : subscribers_) {
    std::lock_guard sub(subscriber->mutex);
    subscriber->lines.push_back(line);
    subscriber->ready.notify_one();
  }
}

std::uint64_t PageChannel::next_answer_seq() {
  std::lock_guard hold(mutex_);
  return ++seq_;
}

std::shared_ptr<PageChannel::Subscriber> PageChannel::subscribe() {
  auto subscriber = std::make_shared<Subscriber>();
  std::lock_guard hold(mutex_);
  subscribers_.push_back(subscriber);
  return subscriber;
}

void PageChannel::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard hold(mutex_);
  std::erase(subscribers_, subscriber);
}

void PageChannel::close_all() {
  std::lock_guard hold(mutex_);
  for (auto& subscriber : subscribers_) {
    std::lock_guard sub(subscriber->mutex);
    subscriber->closed = true;
    subscriber->ready.notify_all();
  }
}

MainLoop::MainLoop() {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
      }
      job = nullptr;
      lock.lock();
    }
  });
}

MainLoop::~MainLoop() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MainLoop::post(std::move_only_function<void()> job) {
  {
    std::lock_guard hold(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

TestHost::TestHost(std::string token)
    : token_(std::move(token)), server_([this](const HttpRequest& r, HttpConnection& c) { handle(r, c); }) {
  if (auto config_home = xdg_config_home()) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    autostart_ = std::make_shared<XdgAutostart>(*config_home, ec ? std::filesystem::path("vyrestone") : exe);
  } else {
    autostart_ = std::make_shared<MemoryAutostart>();
  }
  app_.events = channel_;
  speed_up_idle_lock_from_environment(app_);
}

TestHost::~TestHost() {
  channel_->close_all();
  server_.stop();
  runtime_.reset();
}

std::optional<std::string> TestHost::start() {
  CommandContext commands;
  commands.app = app_;
  commands.runtime = runtime_.get();
  commands.opener = opener_;
  commands.update_check = update_check_from_environment();
  router_ = std::make_unique<PageRouter>(
      commands, PageServices{.dialogs = dialogs_, .autostart = autostart_, .opener = opener_, .on_listen = {}});
  // Setup runs on the main thread before any request is served, as in the desktop shell.
  std::promise<void> set_up;
  main_loop_.post([this, &set_up] {
    idle_watcher_ = setup_app(app_);
    set_up.set_value();
  });
  set_up.get_future().wait();
  return server_.start();
}

bool TestHost::authorised(const HttpRequest& request) const {
  std::string given = request.header("x-vyre-token");
  if (given.empty()) given = request.query_param("token").value_or("");
  return given.size() == token_.size() && CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
}

void TestHost::handle(const HttpRequest& request, HttpConnection& connection) {
  if (!authorised(request)) {
    connection.respond(json_response(403, R"({"ok":false,"error":"forbidden"})"));
    return;
  }
  if (request.path == "/invoke") {
    if (request.method != "POST") return connection.respond(json_response(405, "{}"));
    return handle_invoke(request, connection);
  }
  if (request.path == "/events") return handle_events(connection);
  if (request.path == "/test/dialog" && request.method == "POST") {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.contains("answers") || !body["answers"].is_array())
      return connection.respond(json_response(400, R"({"ok":false,"error":"expected {\"answers\": [...]}"})"));
    dialogs_->queue(body["answers"]);
    return connection.respond(json_response(200, R"({"ok":true})"));
  }
  if (request.path == "/test/drop" && request.method == "POST") {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return connection.respond(json_response(400, R"({"ok":false,"error":"expected {\"type\", \"paths\"}"})"));
    nlohmann::json payload = {{"type", body.value("type", "drop")},
                              {"paths", body.value("paths", nlohmann::json::array())},
                              {"position", body.value("position", nlohmann::json{{"x", 0}, {"y", 0}})}};
    channel_->emit("vyre://drag-drop", payload);
    return connection.respond(json_response(200, R"({"ok":true})"));
  }
  if (request.path == "/test/opened" && request.method == "GET")
    return connection.respond(json_response(200, nlohmann::json(opener_->opened()).dump()));
  if (request.method == "GET") {
    if (auto page = serve_page_asset(request.path, token_)) return connection.respond(*page);
  }
  connection.respond(json_response(404, R"({"ok":false,"error":"not found"})"));
}

void TestHost::handle_invoke(const HttpRequest& request, HttpConnection& connection) {
  auto body = parse_command_json(request.body);
  const Json* cmd = body ? find_member(*body, "cmd") : nullptr;
  if (!cmd || !cmd->is_string())
    return connection.respond(json_response(400, R"({"ok":false,"error":"expected {\"cmd\", \"args\"}"})"));
  CommandArgs args;
  if (const Json* given = find_member(*body, "args"); given && !given->is_null()) args.value = *given;

  auto answered = std::make_shared<std::promise<std::pair<CommandAnswer, std::uint64_t>>>();
  auto future = answered->get_future();
  main_loop_.post([this, name = cmd->get<std::string>(), args = std::move(args), answered]() mutable {
    router_->route(std::move(name), std::move(args), [channel = channel_, answered](CommandAnswer answer) {
      answered->set_value({std::move(answer), channel->next_answer_seq()});
    });
  });
  auto [answer, seq] = future.get();
  std::string out;
  if (answer) {
    out = "{\"ok\":true,\"value\":" + *answer;
  } else {
    out = "{\"ok\":false,\"error\":";
    append_json_text(out, answer.error());
  }
  out += ",\"seq\":" + std::to_string(seq) + "}";
  connection.respond(json_response(200, std::move(out)));
}

void TestHost::handle_events(HttpConnection& connection) {
  auto subscriber = channel_->subscribe();
  if (!connection.start_stream(200, "text/event-stream", {}) || !connection.write(": connected\n\n")) {
    channel_->unsubscribe(subscriber);
    return;
  }
  std::unique_lock lock(subscriber->mutex);
  for (;;) {
    subscriber->ready.wait_for(lock, std::chrono::seconds(15),
                               [&] { return subscriber->closed || !subscriber->lines.empty(); });
    if (subscriber->closed) break;
    std::deque<std::string> lines = std::move(subscriber->lines);
    subscriber->lines.clear();
    lock.unlock();
    bool alive = true;
    if (lines.empty()) alive = connection.write(": keep-alive\n\n");
    for (const auto& line : lines) alive = alive && connection.write(line);
    lock.lock();
    if (!alive) break;
  }
  lock.unlock();
  channel_->unsubscribe(subscriber);
}

}  // namespace vyre::host
