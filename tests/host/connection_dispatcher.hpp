// ConnectionDispatcher: accepts the connections of a listening socket and holds every one that
// has not yet sent a whole request head, all of them on one thread waiting on them at once and
// reading what comes without blocking. Only a connection with its head in is handed, with the
// bytes read so far, to one of a fixed number of worker threads, which serves that one request;
// a connection kept open after its answer comes back to wait for the next. So connections that
// send nothing, or a head slowly, cost a buffer each and never a thread. A connection whose
// head is in waits for a free worker however long that takes, and heads go on being read
// meanwhile. Not part of the shipped application.
//
// Bounds: a new connection waits at most `first_request_wait` for its first byte, a kept-open one
// `next_request_wait`; a head must be in within `head_wait` of its first byte and is read to at
// most `max_head_bytes` (a connection that reaches it is handed over as it is, for the worker to
// refuse). At most `max_held` connections are held, their heads (waiting for a worker or still
// coming) at most `max_held_head_bytes` in all; past either bound the connection that has waited
// longest with part of a head, or none, is closed (see hold()); heads wholly in are never closed
// for room. A connection whose answer went out before all its request was read lingers: it
// sends no more, and what comes is read and dropped until the client closes, `linger_wait` has
// passed or `max_linger_bytes` have come.
//
// Thread-safety: run() on one thread; stop() from any. `serve` runs on the worker threads, each
// call with a connection of its own.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host_socket.hpp"

namespace vyre::host {

// A connection whose request head is in, as handed to a worker.
struct HeldRequest {
  socket_t sock = INVALID_SOCKET;
  // What was read of it: the head and any bytes that followed it. The worker leaves here what it
  // read past the end of its request, the start of the next one.
  std::string bytes;
  std::chrono::steady_clock::time_point first_byte;
  std::size_t requests_served = 0;  // on this connection before this one
};

// What becomes of a connection once its request is served.
enum class AfterServing {
  KeepOpen,  // waits for its next request
  Close,
  // The answer went out with bytes of the request possibly still unread: closing at once could
  // reset the connection (the system does so when bytes are left unread) before the client has
  // read the answer.
  Linger,
};

struct DispatchLimits {
  std::chrono::milliseconds first_request_wait;
  std::chrono::milliseconds next_request_wait;
  std::chrono::milliseconds head_wait;
  std::size_t max_head_bytes;
  std::size_t max_held;
  std::size_t max_held_head_bytes;
  std::chrono::milliseconds linger_wait;
  std::size_t max_linger_bytes;
};

class ConnectionDispatcher {
 public:
  using Clock = std::chrono::steady_clock;
  // Serves the request on a worker thread.
  using Serve = std::function<AfterServing(HeldRequest&)>;

  // `listener`: a listening socket, left to the caller. Failure: a text.
  static std::expected<std::unique_ptr<ConnectionDispatcher>, std::string> open(socket_t listener,
                                                                               DispatchLimits limits,
                                                                               std::size_t workers, Serve serve);
  ~ConnectionDispatcher();
  ConnectionDispatcher(const ConnectionDispatcher&) = delete;
  ConnectionDispatcher& operator=(const ConnectionDispatcher&) = delete;

  // Accepts, holds and hands over connections until stop(); then closes those it holds and
  // returns once the workers have served what they were handed.
  void run();
  void stop();

 private:
  struct Waiting {
    HeldRequest request;
    Clock::time_point deadline;
    bool lingering = false;
    std::size_t dropped = 0;  // of a lingering one
  };
  struct Returned {
    HeldRequest request;
    bool lingering;
  };

  ConnectionDispatcher(socket_t listener, DispatchLimits limits, std::size_t workers, Serve serve,
                       WakeSocket wake);
  // False when the system had no descriptor for a new connection and none could be freed.
  bool accept_all();
  void hold(HeldRequest request);
  void linger(HeldRequest request);
  bool make_room_for_one();
  void read_from(std::list<Waiting>::iterator waiting);
  void close_waiting(std::list<Waiting>::iterator waiting);
  void make_room_for_bytes();
  static bool head_is_in(std::string_view bytes, std::size_t from);
  void take_back_served();
  void hand_over(httplib::ThreadPool& workers);
  Clock::time_point close_expired();
  void served(HeldRequest request, AfterServing after);

  socket_t listener_;
  DispatchLimits limits_;
  std::size_t worker_count_;
  Serve serve_;
  WakeSocket wake_;
  std::atomic<bool> stopping_ = false;

  // The dispatching thread's own. Waiting: in the order they began waiting, the longest first.
  std::list<Waiting> waiting_;
  std::deque<HeldRequest> ready_;  // heads in, for the next free worker, the first in first
  std::size_t held_head_bytes_ = 0;  // of the waiting and the ready
  std::vector<pollfd> polled_;
  std::vector<std::list<Waiting>::iterator> polled_waiting_;
  std::vector<std::list<Waiting>::iterator> readable_;  // of those, the ones with bytes to read
  std::vector<char> read_buffer_;

  // Shared with the workers.
  std::mutex mutex_;
  std::size_t in_service_ = 0;
  std::vector<Returned> returned_;
  bool closing_ = false;  // set once run() has stopped holding connections
};

}  // namespace vyre::host
