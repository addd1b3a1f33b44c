// TestHost: the real back end behind a loopback HTTP interface, so tests and a real browser can
// drive it: POST /invoke runs a command through the same page router as the desktop shell,
// GET /events streams the back end's events, and the /test/ routes script the desktop
// services. Every request must carry the host's token, checked before a body is read. HTTP is
// served by Debian's cpp-httplib on a fixed number of threads, bodies capped in size, open event
// streams capped in number and each stream's unsent events in count and bytes. Not part of the
// shipped application.
// Thread-safety: the router runs on the host's own main thread, one request after another;
// HTTP connections are served on the server's threads.
#pragma once

#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app_context.hpp"
#include "app/commands/page_router.hpp"
#include "app/commands/task_runtime.hpp"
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

// The library's server with a deeper queue of connections waiting to be accepted, and bounds on
// what a request may cost. The library's own queue is 5 deep: a browser's burst of requests
// overflows it, and every connection beyond then waits a second for the system to retry it. Its
// read time-out bounds each wait for bytes, not a request: a client that sends a header line now
// and then (the token is checked only once the headers are in) would hold a server thread for as
// long as it liked. Here each request's line, headers and body must be in within
// REQUEST_READ_LIMIT (plus at most one read time-out); otherwise the connection is closed. Its
// body cap holds only for a body of announced length: a chunked body, or one that runs until the
// client stops sending, would be read whole into memory. Here no request's line and headers are
// read past MAX_HEAD_BYTES, and no body past MAX_BODY_BYTES as sent, whatever its form; a request
// that goes on is answered 413 and its connection closed. And a connection that sends nothing is closed after FIRST_REQUEST_WAIT, rather than
// holding a server thread for the keep-alive time-out.
class HttpServer : public httplib::Server {
 public:
  static constexpr std::chrono::seconds REQUEST_READ_LIMIT{5};
  static constexpr std::chrono::seconds READ_TIMEOUT{2};
  static constexpr std::chrono::seconds FIRST_REQUEST_WAIT{1};
  // The most bytes read of a request's body, a chunked body's framing included; a larger body is
  // refused (413), unread when its length is announced. And of its line and headers.
  static constexpr std::size_t MAX_BODY_BYTES = 64 * 1024 * 1024;
  static constexpr std::size_t MAX_HEAD_BYTES = 1024 * 1024;

  HttpServer();
  void deepen_accept_queue(int depth) { ::listen(svr_sock_, depth); }

 private:
  // In place of the library's loop over the requests of one connection, which is the same but
  // for the bounds.
  bool process_and_close_socket(socket_t sock) override;
  // Waits for the next request's first bytes, up to FIRST_REQUEST_WAIT for a connection's first
  // request and up to the keep-alive time-out for a later one; false when none came or the
  // server is stopping.
  bool wait_for_request(socket_t sock, bool first) const;
};

class TestHost {
 public:
  // Connections are served by this many threads; more wait in the server's queue. Each open
  // event stream holds one, and a browser keeps several idle connections open besides, so there
  // are enough that a page's new stream never waits behind them. Streams are capped well below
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
