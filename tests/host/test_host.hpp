// TestHost: the real back end behind a loopback HTTP interface, so tests and a real browser can
// drive it: POST /invoke runs a command through the same page router as the desktop shell,
// GET /events streams the back end's events, and the /test/ routes script the desktop
// services. Every request must carry the host's token. Not part of the shipped application.
// Thread-safety: the router runs on the host's own main thread, one request after another;
// HTTP connections are served on threads of their own.
#pragma once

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
#include "http_server.hpp"

namespace vyre::host {

// One ordered channel for everything the page receives: every event and every answer takes
// the next sequence number, so an event sent before an answer is numbered before it.
class PageChannel final : public EventSink {
 public:
  struct Subscriber {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    bool closed = false;
  };

  void emit(std::string_view event, const nlohmann::json& payload) override;
  std::uint64_t next_answer_seq();
  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  void close_all();

 private:
  std::mutex mutex_;
  std::uint64_t seq_ = 0;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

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

class TestHost {
 public:
  explicit TestHost(std::string token);
  ~TestHost();

  // Starts the back end and the server. Failure: a text.
  std::optional<std::string> start();
  std::uint16_t port() const { return server_.port(); }
  const std::string& token() const { return token_; }

 private:
  void handle(const HttpRequest& request, HttpConnection& connection);
  void handle_invoke(const HttpRequest& request, HttpConnection& connection);
  void handle_events(HttpConnection& connection);
  bool authorised(const HttpRequest& request) const;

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
};

// A fresh random token (hex).
std::string make_token();

}  // namespace vyre::host
