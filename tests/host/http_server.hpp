// A small HTTP/1.1 server for the loopback test host: listens on 127.0.0.1 only, one thread per
// connection, keep-alive, request bodies by Content-Length, and streamed responses for
// Server-Sent Events. Not part of the shipped application.
// Thread-safety: the handler is called on connection threads, several at once. stop() (also
// called by the destructor) closes the listener and every open connection, then joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vyre::host {

struct HttpRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after '?', undecoded
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // A header's value, or "".
  std::string header(const std::string& lower_name) const;
  // A query parameter's value, percent-decoded.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One client connection, handed to the handler for one request.
class HttpConnection {
 public:
  explicit HttpConnection(int fd) : fd_(fd) {}
  void respond(const HttpResponse& response);
  // Starts a response whose body follows piece by piece until the connection closes.
  bool start_stream(int status, std::string_view content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers);
  // False once the client has gone.
  bool write(std::string_view bytes);
  bool keep_alive() const { return keep_alive_; }
  void set_keep_alive(bool keep) { keep_alive_ = keep; }

 private:
  int fd_;
  bool keep_alive_ = true;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConnection&)>;

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts accepting. Failure: the system's error text.
  std::optional<std::string> start();
  std::uint16_t port() const { return port_; }
  void stop();

 private:
  void accept_loop();
  void serve(int fd, std::uint64_t id);
  void reap_finished();

  HttpHandler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::set<int> open_fds_;
  std::map<std::uint64_t, std::thread> connections_;
  std::vector<std::uint64_t> finished_;  // ended connection threads, joined by the acceptor
  std::uint64_t next_connection_ = 0;
};

std::string status_text(int status);

}  // namespace vyre::host
