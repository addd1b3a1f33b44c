/*
 * Serves HTTP/1.1 on a loopback socket. start binds a free port and launches one acceptor thread,
 * which polls the listener every 100 ms, starts one thread per accepted connection and joins
 * threads that have ended. Each connection thread parses requests from its buffer and passes each
 * one, with its HttpConnection, to the handler, which answers through respond or a stream. The
 * mutex guards the open descriptors, the live threads by id and the ids of ended threads.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "app/commands/text_format.hpp"

namespace vyre::host {
namespace {

// Bounds the bytes read before the blank line that ends the head; it is checked before each read,
// so the buffer can pass it by up to one chunk before the connection is dropped without an answer.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A larger declared Content-Length gets 413 and the connection closes.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as it is, and '+' becomes a space: "a%2Fb+c"
    // decodes to "a/b c". The request path is decoded this way too.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a partial send
    // loops on the rest, and a signal interruption is retried.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Status";
  }
}

std::string HttpRequest::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // Names are decoded before they are compared, and the first match wins: in "a=1&b&c=x%20y",
    // "b" gives "" and "c" gives "x y".
    if (percent_decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

void HttpConnection::respond(const HttpResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + status_text(response.status) +
                     "\r\nContent-Type: " + response.content_type +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) +
                     "\r\nCache-Control: no-store\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // Reflects keep_alive_ at this moment, so it must be cleared before respond to close afterwards;
  // a failed send also clears it, which ends serve's loop.
  head += keep_alive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!send_all(fd_, head) || !send_all(fd_, response.body)) keep_alive_ = false;
}

bool HttpConnection::start_stream(int status, std::string_view content_type,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
  // With no Content-Length, the body ends only when the connection closes, so keep-alive is turned
  // off and serve stops after the handler returns.
  keep_alive_ = false;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
                     "\r\nContent-Type: " + std::string(content_type) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return send_all(fd_, head);
}

bool HttpConnection::write(std::string_view bytes) { return send_all(fd_, bytes); }

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() { stop(); }

std::optional<std::string> HttpServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return os_error_text(errno);
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never another interface
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    return os_error_text(errno);
  socklen_t length = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
  return std::nullopt;
}

void HttpServer::stop() {
  // Makes a second call do nothing, since the destructor calls it again; setting the flag also
  // tells the acceptor and every connection loop to finish.
  if (stopping_.exchange(true)) return;
  // The acceptor is joined first, so no new connection thread can be added after the threads are
  // collected.
  if (acceptor_.joinable()) acceptor_.join();
  std::map<std::uint64_t, std::thread> threads;
  {
    std::lock_guard hold(mutex_);
    // Shutting down wakes connection threads blocked in recv, so they reach their exit and can be
    // joined.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads = std::move(connections_);
    // Every thread is joined just below, so the ended ids are not needed.
    finished_.clear();
  }
  for (auto& [id, t] : threads) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void HttpServer::reap_finished() {
  std::vector<std::thread> ended;
  {
    std::lock_guard hold(mutex_);
    for (std::uint64_t id : finished_) {
      auto it = connections_.find(id);
      if (it == connections_.end()) continue;
      ended.push_back(std::move(it->second));
      connections_.erase(it);
    }
    finished_.clear();
  }
  for (auto& t : ended) t.join();
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    reap_finished();
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms poll bounds how long the loop takes to see stopping_ and to reap ended threads.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard hold(mutex_);
    // Checked again under the lock, so no thread is started once stop has begun.
    if (stopping_) {
      ::close(fd);
      break;
    }
    open_fds_.insert(fd);
    const std::uint64_t id = next_connection_++;
    // The lock is held through emplace, so a thread that ends at once still finds its id in
    // connections_ when it is reaped.
    connections_.emplace(id, std::thread([this, fd, id] { serve(fd, id); }));
  }
}

void HttpServer::serve(int fd, std::uint64_t id) {
  // Holds bytes read past the current request, so a pipelined next request is kept for the next
  // turn of the loop.
  std::string buffer;
  HttpConnection connection(fd);
  char chunk[16384];
  while (!stopping_ && connection.keep_alive()) {
    std::size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeaderBytes) goto done;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) goto done;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    {
      HttpRequest request;
      const std::string head = buffer.substr(0, header_end);
      buffer.erase(0, header_end + 4);
      const auto line_end = head.find("\r\n");
      const std::string request_line = head.substr(0, line_end);
      const auto sp1 = request_line.find(' ');
      const auto sp2 = request_line.rfind(' ');
      // The method ends at the first space and the version starts after the last; a line without
      // two separate spaces closes the connection without an answer.
      if (sp1 == std::string::npos || sp2 == sp1) break;
      request.method = request_line.substr(0, sp1);
      const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      const std::string version = request_line.substr(sp2 + 1);
      const auto q = target.find('?');
      request.path = percent_decode(target.substr(0, q));
      if (q != std::string::npos) request.query = target.substr(q + 1);
      std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        auto next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        const std::string line = head.substr(pos, next - pos);
        const auto colon = line.find(':');
        // Lines without a colon are skipped; a repeated header name keeps the last value.
        if (colon != std::string::npos) request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
        pos = next + 2;
      }
      std::size_t body_length = 0;
      if (const std::string cl = request.header("content-length"); !cl.empty()) {
        auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), body_length);
        // A value that is not a number also gets 413.
        if (ec != std::errc() || body_length > kMaxBodyBytes) {
          connection.set_keep_alive(false);
          connection.respond({413, "text/plain", {}, "request body too large"});
          break;
        }
      }
      while (buffer.size() < body_length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) goto done;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = buffer.substr(0, body_length);
      buffer.erase(0, body_length);
      // Only HTTP/1.1 without "Connection: close" (in any case) stays open for another request.
      if (version != "HTTP/1.1" || lower(request.header("connection")) == "close")
        connection.set_keep_alive(false);
      handler_(request, connection);
    }
  }
done:
  {
    std::lock_guard hold(mutex_);
    // Removed from the set before closing, so stop never shuts down a descriptor number that the
    // system may have reused.
    open_fds_.erase(fd);
    // Only while running; during stop, stop joins this thread itself and clears the list.
    if (!stopping_) finished_.push_back(id);
  }
  ::close(fd);
}

}  // namespace vyre::host
