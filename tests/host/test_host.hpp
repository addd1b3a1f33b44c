// TestHost: the real back end behind a loopback HTTP interface, so tests and a real browser can
// drive it: POST /invoke runs a command through the same page router as the desktop shell,
// GET /events streams the back end's events, and the /test/ routes script the desktop
// services. Every request must carry the host's token, checked before a body is read. HTTP is
// served by Debian's cpp-httplib on a fixed number of threads, given to a connection only while a
// request of it is served (connection_dispatcher.hpp), bodies capped in size, open event
// streams capped in number and each stream's unsent events in count and bytes. Not part of the
// shipped application.
// Thread-safety: the router runs on the host's own main thread, one request after another;
// connections wait for their requests on the dispatcher's thread, and requests are served on
// the server's threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app_context.hpp"
#include "app/commands/page_router.hpp"
#include "app/commands/task_runtime.hpp"
#include "connection_dispatcher.hpp"
#include "host_services.hpp"
#include "page_channel.hpp"

namespace vyre::host {

// The host's main thread: runs posted jobs in order.
class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  void post(std::move_only_function<void()> job);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// The library's request handling, with bounds on what a request may cost, behind a
// ConnectionDispatcher in place of the library's own loop, which gives each connection a thread
// of its own from its first byte to its last: there a connection that sends nothing, or a head
// slowly, holds a thread meanwhile. Here a connection costs a thread only once its request's line
// and headers are in, and only while that request is served, however long it waited for one.
// A request's line and headers must be in within HEAD_READ_LIMIT of their first byte; a body has
// no bound on its whole time, only on each wait for its next bytes (READ_TIMEOUT), so a large
// body sent slowly is taken and one that stops coming is not. The library's body cap holds only
// for a body of announced length: a chunked body, or one that runs until the client stops
// sending, would be read whole into memory. Here no request's line and headers are read past
// MAX_HEAD_BYTES, and no body past MAX_BODY_BYTES as sent, whatever its form; a request that
// goes on is answered 413. A connection whose answer goes out before all of its request was read
// (413, refused for its token, or a body no route reads) ends with that answer, so nothing of
// the body is ever read as a request. A connection that sends nothing is closed after
// FIRST_REQUEST_WAIT, one kept open after an answer after the keep-alive time-out.
class HttpServer : public httplib::Server {
 public:
  static constexpr std::chrono::seconds HEAD_READ_LIMIT{5};
  static constexpr std::chrono::seconds READ_TIMEOUT{2};
  static constexpr std::chrono::seconds FIRST_REQUEST_WAIT{1};
  // How long, and how far, a connection ended before all its request was read goes on being read
  // (what comes dropped) after the answer, so the client reads the answer before the connection
  // ends.
  static constexpr std::chrono::seconds LINGER_WAIT{2};
  static constexpr std::size_t MAX_LINGER_BYTES = 1024 * 1024;
  // The most bytes read of a request's body, a chunked body's framing included; a larger body is
  // refused (413), unread when its length is announced. And of its line and headers.
  static constexpr std::size_t MAX_BODY_BYTES = 64 * 1024 * 1024;
  static constexpr std::size_t MAX_HEAD_BYTES = 1024 * 1024;
  // The most connections held waiting for their heads, and the most bytes of those heads held
  // in all: as much as the server's threads would hold reading heads of the largest size.
  static constexpr std::size_t MAX_WAITING_CONNECTIONS = 4096;
  static constexpr std::size_t MAX_WAITING_HEAD_BYTES = 64 * MAX_HEAD_BYTES;

  HttpServer();
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to 127.0.0.1 at a port the system picks and serves on `threads` threads until stop();
  // every wait of a connection for its request, and every head's time, is `wait` when given.
  // Failure: a text.
  std::expected<std::uint16_t, std::string> listen_on_loopback(std::size_t threads,
                                                               std::optional<std::chrono::seconds> wait);
  // Runs the connections' dispatcher until stop().
  void run();
  void stop();

 private:
  // Serves one request of a connection whose head is in.
  AfterServing serve(HeldRequest& held);

  std::unique_ptr<ConnectionDispatcher> dispatcher_;
};

class TestHost {
 public:
  // Requests are served by this many threads; a request whose head is in waits for a free one.
  // Each open event stream holds one for as long as it is open; streams are capped well below
  // this (PageChannel::MAX_STREAMS), so commands always find a thread.
  static constexpr std::size_t SERVER_THREADS = 64;
  static_assert(PageChannel::MAX_STREAMS * 2 <= SERVER_THREADS);
  explicit TestHost(std::string token);
  ~TestHost();

  // Starts the back end and the server. Failure: a text.
  std::optional<std::string> start();
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  void add_routes();
  void handle_invoke(const httplib::Request& request, httplib::Response& response);
  void handle_events(httplib::Response& response);
  bool authorised(const httplib::Request& request) const;

  std::string token_;
  std::shared_ptr<PageChannel> channel_ = std::make_shared<PageChannel>();
  std::shared_ptr<ScriptedDialogService> dialogs_ = std::make_shared<ScriptedDialogService>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<Autostart> autostart_;
  AppContext app_;
  std::unique_ptr<TaskRuntime> runtime_ = std::make_unique<TaskRuntime>();
  std::unique_ptr<PageRouter> router_;
  std::jthread idle_watcher_;
  MainLoop main_loop_;
  HttpServer server_;
  std::uint16_t port_ = 0;
  std::thread listener_;
};

// A fresh random token (hex).
std::string make_token();

}  // namespace vyre::host
