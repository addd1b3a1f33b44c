#include "test_host.hpp"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string_view>

#include "app/commands/command_args.hpp"
#include "app/commands/command_request.hpp"
#include "app/commands/json_writer.hpp"
#include "app/commands/update_check.hpp"
#include "app/data_dir.hpp"
#include "app/setup_app.hpp"
#include "core/key_schedule.hpp"
#include "core/platform/host_text.hpp"
#include "core/random.hpp"
#include "page_routes.hpp"
#ifdef _WIN32
#include "app/platform/registry_autostart_win32.hpp"
#else
#include "app/platform/xdg_autostart.hpp"
#endif

namespace vyre::host {
namespace {

void respond_json(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

std::optional<UpdateCheckConfig> update_check_from_environment() {
  // Only a loopback manifest is ever asked: without this variable "check_update" answers that
  // the update component is not configured, so no test reaches the network. Otherwise the
  // product's own configuration, with that manifest in place of the maker's.
  const char* url = std::getenv("VYRE_TEST_UPDATE_URL");
  if (url == nullptr || *url == '\0') return std::nullopt;
  UpdateCheckConfig config = product_update_check_config();
  config.endpoints = {url};
  config.allow_loopback_http = true;
  config.connect_timeout = std::chrono::seconds(5);
  config.total_timeout = std::chrono::seconds(10);
  // VYRE_TEST_UPDATE_CA: a PEM file of certificates an https:// loopback manifest is verified
  // against, in place of the system's store.
  if (const char* ca = std::getenv("VYRE_TEST_UPDATE_CA"); ca != nullptr && *ca != '\0') {
    std::ifstream file(ca, std::ios::binary);
    config.ca_certificates_pem.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (config.ca_certificates_pem.empty()) return std::nullopt;  // named but unreadable: nothing is trusted
  }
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

// httplib's stream of one request, whose reads end once the request's line and headers, or then
// its body, reach their bound: the request then fails to parse and its connection is closed.
// It counts the body's bytes read, so a request answered before its body was read whole is
// known.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(httplib::Stream& inner, std::size_t max_bytes) : inner_(inner), bytes_left_(max_bytes) {}

  // From the end of the headers on, the body may take this many bytes more.
  void start_body(std::size_t max_bytes) {
    bytes_left_ = max_bytes;
    body_bytes_read_ = 0;
    body_started_ = true;
  }
  bool too_large() const { return too_large_; }
  // Whether the connection must end with this answer, told the client in its headers: the client
  // asked, or what it sent after the request's headers was not all read.
  void answering(const httplib::Request& request, httplib::Response& response) {
    body_left_unread_ = !body_read_whole(request, response);
    ends_connection_ = body_left_unread_ || response.get_header_value("Connection") == "close";
    if (!ends_connection_) return;
    response.headers.erase("Keep-Alive");
    response.headers.erase("Connection");
    response.set_header("Connection", "close");
  }
  bool ends_connection() const { return ends_connection_; }
  bool body_left_unread() const { return body_left_unread_; }

  bool is_readable() const override { return inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (bytes_left_ == 0) {
      too_large_ = true;
      return -1;
    }
    const ssize_t got = inner_.read(ptr, std::min(size, bytes_left_));
    if (got > 0) {
      bytes_left_ -= static_cast<std::size_t>(got);
      body_bytes_read_ += static_cast<std::size_t>(got);
    }
    return got;
  }
  ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { inner_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { inner_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return inner_.socket(); }

 private:
  // A request whose line or headers could not be read has no known end. A body of announced
  // length was read whole when every byte announced was; a chunked one when a route read it (the
  // library reads it for every route before answering, and fails the request with a 4xx status
  // when it cannot). Without either header a request has no body.
  bool body_read_whole(const httplib::Request& request, const httplib::Response& response) const {
    if (!body_started_) return false;
    if (is_chunked(request)) return library_reads_body_of(request) && response.status < 400;
    if (!request.has_header("Content-Length")) return true;
    return body_bytes_read_ == request.get_header_value<std::uint64_t>("Content-Length");
  }
  // As the library tells these (its own functions are not in Debian's split header).
  static bool is_chunked(const httplib::Request& request) {
    const std::string coding = request.get_header_value("Transfer-Encoding");
    return std::ranges::equal(coding, std::string_view("chunked"),
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  }
  static bool library_reads_body_of(const httplib::Request& request) {
    return request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
           request.method == "PRI" || request.method == "DELETE";
  }

  httplib::Stream& inner_;
  std::size_t bytes_left_;
  std::size_t body_bytes_read_ = 0;
  bool body_started_ = false;
  bool too_large_ = false;
  bool ends_connection_ = false;
  bool body_left_unread_ = false;
};

// httplib's stream of a connection whose first bytes were read ahead (by the dispatcher): reads
// take those first, then the socket, never more from it than asked, so the bytes that follow a
// request stay for the next one.
class ReadAheadStream final : public httplib::Stream {
 public:
  ReadAheadStream(httplib::Stream& inner, std::string_view read_ahead) : inner_(inner), read_ahead_(read_ahead) {}

  std::string unread() const { return std::string(read_ahead_); }

  bool is_readable() const override { return !read_ahead_.empty() || inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (!read_ahead_.empty()) {
      const std::size_t taken = std::min(size, read_ahead_.size());
      std::memcpy(ptr, read_ahead_.data(), taken);
      read_ahead_.remove_prefix(taken);
      return static_cast<ssize_t>(taken);
    }
    // The library's own socket stream reads ahead into a buffer of its own, lost with it.
    if (!inner_.is_readable()) return -1;
    return static_cast<ssize_t>(receive_bytes(inner_.socket(), ptr, size));
  }
  ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { inner_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { inner_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return inner_.socket(); }

 private:
  httplib::Stream& inner_;
  std::string_view read_ahead_;
};

// The request this thread is reading, for the error and post-routing handlers, which see only
// the request and its answer; named for the life of a ReadingRequest.
thread_local RequestStream* request_being_read = nullptr;

class ReadingRequest {
 public:
  explicit ReadingRequest(RequestStream& stream) { request_being_read = &stream; }
  ~ReadingRequest() { request_being_read = nullptr; }
  ReadingRequest(const ReadingRequest&) = delete;
  ReadingRequest& operator=(const ReadingRequest&) = delete;
};

// Tests that hold connections open while the host serves others cannot race its short waits:
// VYRE_TEST_CONNECTION_WAIT_S (1 to 600) sets how many seconds a connection may wait for its
// request to start, and a request's line and headers may take.
std::optional<std::chrono::seconds> connection_wait_from_environment() {
  const char* text = std::getenv("VYRE_TEST_CONNECTION_WAIT_S");
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 1 || seconds > 600) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// Vaults made through the host carry the product's Argon2id costs unless VYRE_TEST_KDF
// ("m_cost,t_cost,p_cost", each within the product's own bounds) names cheaper ones, so end-to-end
// runs under an emulator need not pay the full cost of every derivation.
KdfParams kdf_from_environment() {
  const char* text = std::getenv("VYRE_TEST_KDF");
  if (text == nullptr || *text == '\0') return DEFAULT_KDF_PARAMS;
  unsigned long m = 0, t = 0, p = 0;
  char rest = 0;
  if (std::sscanf(text, "%lu,%lu,%lu%c", &m, &t, &p, &rest) != 3) return DEFAULT_KDF_PARAMS;
  const KdfParams params{static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(p)};
  return check_kdf_params(params, std::nullopt).has_value() ? params : DEFAULT_KDF_PARAMS;
}

// The desktop's own start-at-login service: the XDG entry (in memory when no configuration
// folder is known), or the per-user Run key of the registry on Windows.
std::shared_ptr<Autostart> host_autostart() {
  const auto exe = system_data_dir_rule().executable_path();
#ifdef _WIN32
  return std::make_shared<RegistryAutostart>(exe ? host_text(*exe) : std::string("vyrestone.exe"));
#else
  if (auto config_home = xdg_config_home())
    return std::make_shared<XdgAutostart>(*config_home, exe.value_or(std::filesystem::path("vyrestone")));
  return std::make_shared<MemoryAutostart>();
#endif
}

// Compares all of both texts whatever their content, so the time taken tells nothing of where
// a guessed token first differs.
bool same_token(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    differ |= static_cast<unsigned char>(given[i] ^ token[i]);
  return differ == 0;
}

}  // namespace

HttpServer::HttpServer() {
  set_read_timeout(READ_TIMEOUT);
  set_payload_max_length(MAX_BODY_BYTES);
  // A request cut off at the byte bound fails as a malformed one would; it is answered as too
  // large instead.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    if (request_being_read == nullptr || !request_being_read->too_large()) return HandlerResponse::Unhandled;
    response.status = 413;
    response.set_header("Connection", "close");
    response.set_content(R"({"ok":false,"error":"request too large"})", "application/json");
    return HandlerResponse::Handled;
  }));
  // Every answer, just before it is written.
  set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request_being_read != nullptr) request_being_read->answering(request, response);
  });
}

HttpServer::~HttpServer() {
  if (svr_sock_ != INVALID_SOCKET) httplib::detail::close_socket(svr_sock_);
}

std::expected<std::uint16_t, std::string> HttpServer::listen_on_loopback(std::size_t threads,
                                                                         std::optional<std::chrono::seconds> wait) {
  const int port = bind_to_any_port("127.0.0.1");  // loopback only, never another interface
  if (port <= 0) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  // The deepest queue of connections waiting to be accepted the system allows, not the
  // library's 5: a burst of new connections (a browser's, or a crowd's while the dispatcher waits
  // for a core) overflows a short one, and each connection beyond then waits a second or more
  // for the system to retry it.
  ::listen(svr_sock_, SOMAXCONN);
  // Every descriptor the system allows, less those the back end and the served connections
  // may hold.
  const std::size_t descriptors = raise_descriptor_limit();
  const std::size_t reserved = 256 + threads;
  const std::size_t max_held = std::clamp<std::size_t>(descriptors > reserved ? descriptors - reserved : 0, 16,
                                                       MAX_WAITING_CONNECTIONS);
  const DispatchLimits limits{
      .first_request_wait = wait.value_or(FIRST_REQUEST_WAIT),
      .next_request_wait = wait.value_or(std::chrono::seconds(keep_alive_timeout_sec_)),
      .head_wait = wait.value_or(HEAD_READ_LIMIT),
      .max_head_bytes = MAX_HEAD_BYTES,
      .max_held = max_held,
      .max_held_head_bytes = MAX_WAITING_HEAD_BYTES,
      .linger_wait = LINGER_WAIT,
      .max_linger_bytes = MAX_LINGER_BYTES,
  };
  auto dispatcher =
      ConnectionDispatcher::open(svr_sock_, limits, threads, [this](HeldRequest& held) { return serve(held); });
  if (!dispatcher) return std::unexpected(std::move(dispatcher.error()));
  dispatcher_ = std::move(*dispatcher);
  return static_cast<std::uint16_t>(port);
}

void HttpServer::run() { dispatcher_->run(); }

void HttpServer::stop() {
  if (dispatcher_) dispatcher_->stop();
}

AfterServing HttpServer::serve(HeldRequest& held) {
  if (held.requests_served == 0) {
    set_read_write_timeouts(held.sock, std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_),
                            std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_));
  }
  // The head is in (the dispatcher bounded its time). The body has no bound on its whole time,
  // only on each wait for its next bytes (the read time-out), so a large body read slowly is
  // taken while one that stops coming is not.
  const bool last = held.requests_served + 1 >= keep_alive_max_count_;
  bool connection_closed = false;
  bool ends_connection = false;
  bool all_read = false;
  const bool answered = httplib::detail::process_client_socket(
      held.sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
      [&](httplib::Stream& socket_stream) {
        ReadAheadStream read_ahead(socket_stream, held.bytes);
        RequestStream stream(read_ahead, MAX_HEAD_BYTES);
        const bool processed = [&] {
          const ReadingRequest reading(stream);
          return process_request(stream, last, connection_closed,
                                 [&stream](httplib::Request&) { stream.start_body(MAX_BODY_BYTES); });
        }();
        ends_connection = stream.ends_connection() || stream.too_large();
        all_read = !stream.body_left_unread() && !stream.too_large();
        held.bytes = read_ahead.unread();
        return processed;
      });
  if (!answered) return AfterServing::Close;
  if (!connection_closed && !ends_connection && !last) return AfterServing::KeepOpen;
  // Unless the client asked for the close with all it sent read, bytes of this request or after
  // it may be left unread, and closing now would reset the connection.
  return connection_closed && all_read && held.bytes.empty() ? AfterServing::Close : AfterServing::Linger;
}

std::string make_token() {
  const auto bytes = random_array<16>();
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 0xf];
  }
  return token;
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

TestHost::TestHost(std::string token) : token_(std::move(token)), autostart_(host_autostart()) {
  app_.events = channel_;
  speed_up_idle_lock_from_environment(app_);
}

TestHost::~TestHost() {
  channel_->close_all();  // ends the event streams, so their threads come free
  server_.stop();
  if (listener_.joinable()) listener_.join();
  runtime_.reset();
}

std::optional<std::string> TestHost::start() {
  CommandContext commands;
  commands.app = app_;
  commands.runtime = runtime_.get();
  commands.opener = opener_;
  commands.update_check = update_check_from_environment();
  commands.kdf = kdf_from_environment();
  router_ = std::make_unique<PageRouter>(
      commands, PageServices{.dialogs = dialogs_, .autostart = autostart_, .opener = opener_, .on_listen = {}});
  // Setup runs on the main thread before any request is served, as in the desktop shell.
  std::promise<void> set_up;
  main_loop_.post([this, &set_up] {
    idle_watcher_ = setup_app(app_);
    set_up.set_value();
  });
  set_up.get_future().wait();

  add_routes();
  server_.set_tcp_nodelay(true);
  server_.set_default_headers({{"Cache-Control", "no-store"}});
  const auto port = server_.listen_on_loopback(SERVER_THREADS, connection_wait_from_environment());
  if (!port) return port.error();
  port_ = *port;
  listener_ = std::thread([this] { server_.run(); });
  return std::nullopt;
}

bool TestHost::authorised(const httplib::Request& request) const {
  std::string given = request.get_header_value("X-Vyre-Token");
  if (given.empty()) given = request.get_param_value("token");
  return same_token(given, token_);
}

void TestHost::add_routes() {
  // Runs once the request line and headers are in, before any body is read: a request without
  // the token costs the host no more than its headers.
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (authorised(request)) return httplib::Server::HandlerResponse::Unhandled;
    response.set_header("Connection", "close");  // its body, if any, is never read
    respond_json(response, 403, R"({"ok":false,"error":"forbidden"})");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.Post("/invoke", [this](const httplib::Request& request, httplib::Response& response) {
    handle_invoke(request, response);
  });
  server_.Get("/events", [this](const httplib::Request&, httplib::Response& response) { handle_events(response); });
  server_.Post("/test/dialog", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = parse_command_json(request.body);
    const Json* answers = body ? find_member(*body, "answers") : nullptr;
    if (!answers || !answers->is_array())
      return respond_json(response, 400, R"({"ok":false,"error":"expected {\"answers\": [...]}"})");
    dialogs_->queue(nlohmann::json::parse(answers->dump()));
    respond_json(response, 200, R"({"ok":true})");
  });
  server_.Get("/test/dialog", [this](const httplib::Request&, httplib::Response& response) {
    respond_json(response, 200, "{\"pending\":" + std::to_string(dialogs_->pending()) + "}");
  });
  server_.Post("/test/drop", [this](const httplib::Request& request, httplib::Response& response) {
    const auto parsed = parse_command_json(request.body);
    if (!parsed || !parsed->is_object())
      return respond_json(response, 400, R"({"ok":false,"error":"expected {\"type\", \"paths\"}"})");
    // Converted as a tree: a drop carries megabytes of paths in some tests, and a second parse of
    // them was most of the time those tests took.
    const nlohmann::json body(*parsed);
    nlohmann::json payload = {{"type", body.value("type", "drop")},
                              {"paths", body.value("paths", nlohmann::json::array())},
                              {"position", body.value("position", nlohmann::json{{"x", 0}, {"y", 0}})}};
    channel_->emit("vyre://drag-drop", payload);
    respond_json(response, 200, R"({"ok":true})");
  });
  server_.Get("/test/opened", [this](const httplib::Request&, httplib::Response& response) {
    respond_json(response, 200, nlohmann::json(opener_->opened()).dump());
  });
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    auto page = serve_page_asset(request.path, token_);
    if (!page) return respond_json(response, 404, R"({"ok":false,"error":"not found"})");
    response.status = page->status;
    for (const auto& [name, value] : page->headers)
      if (name != "Cache-Control") response.set_header(name, value);
    response.set_content(std::move(page->body), page->content_type);
  });
  server_.Post(".*", [](const httplib::Request&, httplib::Response& response) {
    respond_json(response, 404, R"({"ok":false,"error":"not found"})");
  });
}

void TestHost::handle_invoke(const httplib::Request& request, httplib::Response& response) {
  auto parsed = parse_command_json(request.body);
  // Held as arguments are, so the copy of a password it may carry is wiped with it.
  const CommandArgs body(parsed ? std::move(*parsed) : Json(), false);
  const Json* cmd = find_member(body.value, "cmd");
  if (!cmd || !cmd->is_string())
    return respond_json(response, 400, R"({"ok":false,"error":"expected {\"cmd\", \"args\"}"})");
  CommandArgs args;
  if (const Json* given = find_member(body.value, "args"); given && !given->is_null()) args.value = *given;

  using Stamped = std::pair<CommandAnswer, PageChannel::AnswerStamp>;
  auto answered = std::make_shared<std::promise<Stamped>>();
  auto future = answered->get_future();
  main_loop_.post([this, name = cmd->get<std::string>(), args = std::move(args), answered]() mutable {
    router_->route(std::move(name), std::move(args), [channel = channel_, answered](CommandAnswer answer) {
      answered->set_value({std::move(answer), channel->stamp_answer()});
    });
  });
  auto [answer, stamp] = future.get();
  std::string out;
  if (answer) {
    out = "{\"ok\":true,\"value\":" + *answer;
  } else {
    out = "{\"ok\":false,\"error\":";
    append_json_text(out, answer.error());
  }
  out += ",\"seq\":" + std::to_string(stamp.seq) + ",\"events\":" + std::to_string(stamp.events) + "}";
  respond_json(response, 200, out);
}

void TestHost::handle_events(httplib::Response& response) {
  auto subscriber = channel_->subscribe();
  if (!subscriber) return respond_json(response, 503, R"({"ok":false,"error":"too many event streams"})");
  // Called again and again on this connection's thread until it ends or the stream is closed;
  // each call writes what has come (or a keep-alive comment after a second of nothing, so a
  // stream the page has dropped, say on a reload, gives its thread back within seconds).
  response.set_chunked_content_provider(
      "text/event-stream",
      [subscriber, connected = false](std::size_t, httplib::DataSink& sink) mutable {
        if (!connected) {
          connected = true;
          const std::string hello = ": connected\n\n";
          return sink.write(hello.data(), hello.size());
        }
        auto lines = subscriber->take(std::chrono::seconds(1));
        if (!lines) {
          // A stream that fell behind is cut off at once: ending it properly means one more
          // write to a client that does not read.
          if (subscriber->fell_behind()) return false;
          sink.done();
          return true;
        }
        if (lines->empty()) lines->emplace_back(": keep-alive\n\n");
        for (const auto& line : *lines)
          if (!sink.write(line.data(), line.size())) return false;
        return true;
      },
      [channel = channel_, subscriber](bool) { channel->unsubscribe(subscriber); });
}

}  // namespace vyre::host
