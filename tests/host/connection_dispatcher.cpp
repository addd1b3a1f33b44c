#include "connection_dispatcher.hpp"

#include <algorithm>
#include <string_view>

namespace vyre::host {
namespace {

using namespace std::chrono_literals;

// How much of a connection's bytes one read takes.
constexpr std::size_t READ_STEP = 64 * 1024;
// How many connections one turn of the loop accepts, so reads are not kept waiting by a burst.
constexpr std::size_t ACCEPTS_PER_TURN = 256;
// After the system had no descriptor left for a new connection and none could be freed, how long
// the listening socket is left alone.
constexpr auto ACCEPT_PAUSE = 50ms;

}  // namespace

std::expected<std::unique_ptr<ConnectionDispatcher>, std::string> ConnectionDispatcher::open(socket_t listener,
                                                                                            DispatchLimits limits,
                                                                                            std::size_t workers,
                                                                                            Serve serve) {
  auto wake = WakeSocket::open();
  if (!wake) return std::unexpected(std::string("cannot open the dispatcher's wake socket"));
  if (!set_non_blocking(listener, true)) return std::unexpected(std::string("cannot set up the listening socket"));
  return std::unique_ptr<ConnectionDispatcher>(
      new ConnectionDispatcher(listener, limits, workers, std::move(serve), std::move(*wake)));
}

ConnectionDispatcher::ConnectionDispatcher(socket_t listener, DispatchLimits limits, std::size_t workers,
                                           Serve serve, WakeSocket wake)
    : listener_(listener),
      limits_(limits),
      worker_count_(workers),
      serve_(std::move(serve)),
      wake_(std::move(wake)),
      read_buffer_(READ_STEP) {}

ConnectionDispatcher::~ConnectionDispatcher() = default;

void ConnectionDispatcher::stop() {
  stopping_ = true;
  wake_.wake();
}

void ConnectionDispatcher::run() {
  httplib::ThreadPool workers(worker_count_);
  Clock::time_point accept_paused_until{};
  while (!stopping_) {
    take_back_served();
    hand_over(workers);
    const Clock::time_point next_deadline = close_expired();

    polled_.clear();
    polled_waiting_.clear();
    polled_.push_back({.fd = wake_.socket(), .events = POLLIN, .revents = 0});
    const bool accepting = Clock::now() >= accept_paused_until;
    if (accepting) polled_.push_back({.fd = listener_, .events = POLLIN, .revents = 0});
    const std::size_t first_waiting = polled_.size();
    // Heads go on being read while others wait for a worker, as long as the bound on bytes
    // held leaves room; lingering connections are read whatever is held, as what they send is
    // dropped.
    const bool room_for_bytes = held_head_bytes_ <= limits_.max_held_head_bytes;
    for (auto waiting = waiting_.begin(); waiting != waiting_.end(); ++waiting) {
      if (!room_for_bytes && !waiting->lingering) continue;
      polled_.push_back({.fd = waiting->request.sock, .events = POLLIN, .revents = 0});
      polled_waiting_.push_back(waiting);
    }
    auto until = std::min(next_deadline, accepting ? Clock::time_point::max() : accept_paused_until);
    const auto now = Clock::now();
    const auto wait = until == Clock::time_point::max()
                          ? std::chrono::milliseconds(60'000)
                          : std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now, Clock::duration::zero()));
    if (wait_on_sockets(polled_.data(), polled_.size(), wait) <= 0) continue;

    if (polled_[0].revents != 0) wake_.drain();
    // Those holding the fewest bytes are read first: while large heads use up the bound on bytes
    // held, a small request that has come whole is not left unread until its wait runs out.
    readable_.clear();
    for (std::size_t i = first_waiting; i < polled_.size(); ++i)
      if (polled_[i].revents != 0) readable_.push_back(polled_waiting_[i - first_waiting]);
    std::ranges::stable_sort(readable_, {}, [](const auto& waiting) { return waiting->request.bytes.size(); });
    for (const auto& waiting : readable_) read_from(waiting);
    make_room_for_bytes();
    if (accepting && polled_[1].revents != 0 && !accept_all()) accept_paused_until = Clock::now() + ACCEPT_PAUSE;
  }

  {
    std::lock_guard hold(mutex_);
    closing_ = true;
    for (const Returned& returned : returned_) httplib::detail::close_socket(returned.request.sock);
    returned_.clear();
  }
  while (!waiting_.empty()) close_waiting(waiting_.begin());
  for (const HeldRequest& request : ready_) httplib::detail::close_socket(request.sock);
  ready_.clear();
  workers.shutdown();  // each ends once its request is served
}

bool ConnectionDispatcher::accept_all() {
  for (std::size_t accepted = 0; accepted < ACCEPTS_PER_TURN; ++accepted) {
    const socket_t sock = accept_connection(listener_);
    if (sock == INVALID_SOCKET) {
      // A descriptor is freed for the new connection by the policy hold() follows.
      if (ran_out_of_descriptors() && !waiting_.empty()) {
        close_waiting(waiting_.begin());
        continue;
      }
      return !ran_out_of_descriptors();
    }
    if (!set_non_blocking(sock, true)) {
      httplib::detail::close_socket(sock);
      continue;
    }
    hold(HeldRequest{.sock = sock, .bytes = {}, .first_byte = {}, .requests_served = 0});
  }
  return true;
}

// Past the bound on connections held, the one that has waited longest for its head is closed
// to make room, rather than the new one refused: a crowd of idle connections then cannot keep
// the page's own requests out, and what the closed one loses is a connection it left unused
// the longest (a client reconnects when an idle kept-open connection is closed). Connections
// whose heads are in are never closed for room: a new one is refused when only they are held.
bool ConnectionDispatcher::make_room_for_one() {
  if (waiting_.size() + ready_.size() < limits_.max_held) return true;
  if (waiting_.empty()) return false;
  close_waiting(waiting_.begin());
  return true;
}

void ConnectionDispatcher::hold(HeldRequest request) {
  if (!make_room_for_one()) {
    httplib::detail::close_socket(request.sock);
    return;
  }
  held_head_bytes_ += request.bytes.size();
  if (head_is_in(request.bytes, 0)) {
    ready_.push_back(std::move(request));
    return;
  }
  const auto now = Clock::now();
  const auto deadline = !request.bytes.empty()           ? request.first_byte + limits_.head_wait
                        : request.requests_served == 0 ? now + limits_.first_request_wait
                                                       : now + limits_.next_request_wait;
  waiting_.push_back(Waiting{.request = std::move(request), .deadline = deadline, .lingering = false, .dropped = 0});
}

void ConnectionDispatcher::linger(HeldRequest request) {
  if (!make_room_for_one()) {
    httplib::detail::close_socket(request.sock);
    return;
  }
  request.bytes.clear();
  waiting_.push_back(Waiting{
      .request = std::move(request), .deadline = Clock::now() + limits_.linger_wait, .lingering = true, .dropped = 0});
}

void ConnectionDispatcher::read_from(std::list<Waiting>::iterator waiting) {
  HeldRequest& request = waiting->request;
  if (waiting->lingering) {
    const std::ptrdiff_t got = receive_bytes(request.sock, read_buffer_.data(), read_buffer_.size());
    if (got > 0) waiting->dropped += static_cast<std::size_t>(got);
    if (got == 0 || (got < 0 && !last_call_would_block()) || waiting->dropped >= limits_.max_linger_bytes)
      close_waiting(waiting);
    return;
  }
  if (held_head_bytes_ > limits_.max_held_head_bytes) return;  // read once room is made
  const std::size_t room = limits_.max_head_bytes - request.bytes.size();
  const std::ptrdiff_t got = receive_bytes(request.sock, read_buffer_.data(), std::min(room, read_buffer_.size()));
  if (got < 0 && last_call_would_block()) return;
  if (got <= 0) {  // closed by the client, or failed
    close_waiting(waiting);
    return;
  }
  if (request.bytes.empty()) {
    request.first_byte = Clock::now();
    waiting->deadline = request.first_byte + limits_.head_wait;
  }
  const std::size_t scanned = request.bytes.size() < 2 ? 0 : request.bytes.size() - 2;
  request.bytes.append(read_buffer_.data(), static_cast<std::size_t>(got));
  held_head_bytes_ += static_cast<std::size_t>(got);
  // A head that reaches the bound is handed over as it is: the worker reads it to the bound and
  // refuses it.
  if (head_is_in(request.bytes, scanned) || request.bytes.size() >= limits_.max_head_bytes) {
    ready_.push_back(std::move(request));
    waiting_.erase(waiting);
  }
}

// Past the bound on the bytes of heads held, the connections that have waited longest with
// part of a head are closed, by the same policy as hold()'s. While heads wholly in hold more
// than the bound, no more is read until workers take them.
void ConnectionDispatcher::make_room_for_bytes() {
  for (auto waiting = waiting_.begin(); held_head_bytes_ > limits_.max_held_head_bytes && waiting != waiting_.end();) {
    const auto next = std::next(waiting);
    if (!waiting->request.bytes.empty()) close_waiting(waiting);
    waiting = next;
  }
}

void ConnectionDispatcher::close_waiting(std::list<Waiting>::iterator waiting) {
  held_head_bytes_ -= waiting->request.bytes.size();
  httplib::detail::close_socket(waiting->request.sock);
  waiting_.erase(waiting);
}

// The head ends at its first empty line, as the library reads it: a line that is "\r\n" alone,
// after one that ended. Only what follows `from` is searched, so a head that comes a byte at a
// time is not searched again and again.
bool ConnectionDispatcher::head_is_in(std::string_view bytes, std::size_t from) {
  return bytes.find("\n\r\n", from) != std::string_view::npos;
}

ConnectionDispatcher::Clock::time_point ConnectionDispatcher::close_expired() {
  const auto now = Clock::now();
  auto next = Clock::time_point::max();
  for (auto waiting = waiting_.begin(); waiting != waiting_.end();) {
    const auto following = std::next(waiting);
    if (waiting->deadline <= now)
      close_waiting(waiting);
    else
      next = std::min(next, waiting->deadline);
    waiting = following;
  }
  return next;
}

void ConnectionDispatcher::take_back_served() {
  std::vector<Returned> back;
  {
    std::lock_guard hold(mutex_);
    back.swap(returned_);
  }
  for (Returned& returned : back) {
    if (!set_non_blocking(returned.request.sock, true)) {
      httplib::detail::close_socket(returned.request.sock);
      continue;
    }
    if (returned.lingering)
      linger(std::move(returned.request));
    else
      hold(std::move(returned.request));
  }
}

void ConnectionDispatcher::hand_over(httplib::ThreadPool& workers) {
  std::lock_guard hold(mutex_);
  while (!ready_.empty() && in_service_ < worker_count_) {
    HeldRequest request = std::move(ready_.front());
    ready_.pop_front();
    held_head_bytes_ -= request.bytes.size();
    if (!set_non_blocking(request.sock, false)) {
      httplib::detail::close_socket(request.sock);
      continue;
    }
    ++in_service_;
    workers.enqueue([this, request = std::move(request)]() mutable {
      const AfterServing after = serve_(request);
      served(std::move(request), after);
    });
  }
}

void ConnectionDispatcher::served(HeldRequest request, AfterServing after) {
  if (after == AfterServing::Linger) end_sending(request.sock);
  bool kept = false;
  {
    std::lock_guard hold(mutex_);
    --in_service_;
    if (after != AfterServing::Close && !closing_) {
      ++request.requests_served;
      if (!request.bytes.empty()) request.first_byte = Clock::now();
      returned_.push_back(Returned{.request = std::move(request), .lingering = after == AfterServing::Linger});
      kept = true;
    }
  }
  if (!kept) httplib::detail::close_socket(request.sock);
  wake_.wake();
}

}  // namespace vyre::host
