/*
 * Sends a ready-made request over a plain TCP connection and returns what the first read of the
 * reply brings. run() starts Winsock and resolves the host. An IPv4 literal is used directly; any
 * other host is looked up on a detached thread while the caller polls the stop flag. run() then
 * tries each address with a non-blocking connect and hands the first connected socket to
 * exchange_on. exchange_on sends every byte and then reads once, up to max_reply_bytes. Every wait
 * is bounded by deadline_, which is start plus total_timeout, and polls request_.stop at least
 * every 100 ms when a stop flag is given. stage_ records how far the exchange got, for
 * deadline_text.
 */
#ifdef _WIN32

#include "app/platform/plain_http_post_win32.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/winhttp_error_text_win32.hpp"

namespace vyre::win32 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// WSAStartup is counted per call, so each holder pairs its own WSACleanup. This lets the lookup
// thread keep Winsock alive after run() has returned.
struct WinsockUse {
  bool ready = false;
  WinsockUse() {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    if (ready) WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
};

struct SocketHandle {
  SOCKET socket = INVALID_SOCKET;
  explicit SocketHandle(SOCKET s) : socket(s) {}
  ~SocketHandle() {
    if (socket != INVALID_SOCKET) closesocket(socket);
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
};

// A copy of the socket address, so it survives freeaddrinfo.
struct Address {
  sockaddr_storage storage{};
  int length = 0;
};

// A name lookup that the exchange may stop waiting for: the system's resolver cannot be
// interrupted, so it runs on a thread of its own that ends when the resolver returns, with the
// result left in this shared state whoever still looks at it.
struct NameLookup {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::vector<Address> addresses;
};

std::shared_ptr<NameLookup> start_lookup(const std::string& host, std::uint16_t port) {
  auto lookup = std::make_shared<NameLookup>();
  // The thread holds its own shared_ptr and copies of host and port. If the caller stops waiting,
  // the shared state is freed when the resolver returns.
  std::thread([lookup, host, service = std::to_string(port)] {
    WinsockUse winsock;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::vector<Address> addresses;
    if (winsock.ready && getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
      for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        // Entries too large for sockaddr_storage are skipped rather than truncated.
        if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
        address.length = static_cast<int>(at->ai_addrlen);
        addresses.push_back(address);
      }
      freeaddrinfo(found);
    }
    // Addresses and done are published under the lock together, so resolve() never sees done
    // without the result.
    std::lock_guard hold(lookup->mutex);
    lookup->addresses = std::move(addresses);
    lookup->done = true;
    lookup->done_changed.notify_all();
  }).detach();
  return lookup;
}

// `deadline` means the `until` given to the wait passed, not necessarily the overall deadline_.
enum class Wait { ready, deadline, stopped, failed };

class PlainExchange {
 public:
  // request_ is a reference, so the PlainRequest must outlive the exchange, as it does within
  // send_plain_request.
  explicit PlainExchange(const PlainRequest& request)
      : request_(request), start_(Clock::now()), deadline_(start_ + request.total_timeout) {
    stage_.host = request_.host;
    stage_.port = request_.port;
  }

  std::expected<std::string, std::string> run() {
    WinsockUse winsock;
    if (!winsock.ready) return std::unexpected(std::string("Failed to start Winsock"));
    auto addresses = resolve();
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    stage_.name_resolved = true;
    for (const Address& address : *addresses) {
      SocketHandle socket(::socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP));
      if (socket.socket == INVALID_SOCKET) continue;
      const Wait connected = connect_within(socket.socket, address);
      if (connected == Wait::stopped) return std::unexpected(std::string("stopped"));
      // A timeout bounded by connect_timeout, with overall time left, moves on to the next
      // address. Example: with connect 2 s and total 10 s, a silent first address costs 2 s before
      // the second is tried.
      if (connected == Wait::deadline && Clock::now() >= deadline_) return timed_out();
      if (connected != Wait::ready) continue;
      stage_.connected = true;
      // Only the first connected address is used; a failed exchange does not fall back to the
      // others.
      return exchange_on(socket.socket);
    }
    return std::unexpected("Failed to connect to " + request_.host + " port " + std::to_string(request_.port) +
                           " after " + std::to_string(elapsed_stage().elapsed.count()) +
                           " ms: Couldn't connect to server");
  }

 private:
  ExchangeStage elapsed_stage() {
    stage_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    return stage_;
  }
  std::unexpected<std::string> timed_out() { return std::unexpected(deadline_text(elapsed_stage())); }
  bool stopped() const { return request_.stop != nullptr && request_.stop->load(std::memory_order_relaxed); }

  std::expected<std::vector<Address>, std::string> resolve() {
    Address literal;
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
    // Only IPv4 literals skip the lookup; IPv6 literals go through getaddrinfo.
    if (inet_pton(AF_INET, request_.host.c_str(), &ipv4->sin_addr) == 1) {
      ipv4->sin_family = AF_INET;
      ipv4->sin_port = htons(request_.port);
      literal.length = sizeof(sockaddr_in);
      return std::vector<Address>{literal};
    }
    const auto lookup = start_lookup(request_.host, request_.port);
    std::unique_lock hold(lookup->mutex);
    while (!lookup->done) {
      if (stopped()) return std::unexpected(std::string("stopped"));
      const Clock::time_point now = Clock::now();
      // Resolution is bounded by the earlier limit. Example: connect 5 s and total 3 s stop it
      // after 3 s.
      const Clock::time_point limit = std::min(deadline_, start_ + request_.connect_timeout);
      if (now >= limit) return timed_out();
      // The loop rechecks done, so spurious wakeups are harmless. With a stop flag, it wakes every
      // 100 ms or sooner to poll it.
      lookup->done_changed.wait_until(hold, request_.stop != nullptr ? std::min(limit, now + 100ms) : limit);
    }
    // A failed lookup and an empty result give the same error.
    if (lookup->addresses.empty()) return std::unexpected("Could not resolve host: " + request_.host);
    return lookup->addresses;
  }

  // Waits until the socket can be written (`write`) or read, the deadline passes or stop is set.
  Wait wait_socket(SOCKET socket, bool write, Clock::time_point until) {
    for (;;) {
      if (stopped()) return Wait::stopped;
      const Clock::time_point now = Clock::now();
      if (now >= until) return Wait::deadline;
      auto slice = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
      if (request_.stop != nullptr) slice = std::min<std::chrono::microseconds>(slice, 100ms);
      // Example: a 2.5 s slice becomes tv_sec 2 and tv_usec 500000.
      timeval wait{.tv_sec = static_cast<long>(slice.count() / 1000000), .tv_usec = static_cast<long>(slice.count() % 1000000)};
      fd_set ready;
      fd_set failed;
      FD_ZERO(&ready);
      FD_ZERO(&failed);
      FD_SET(socket, &ready);
      FD_SET(socket, &failed);
      // Winsock ignores the first argument and reports a failed non-blocking connect through the
      // exception set. A zero count means the slice ran out, so the loop retries.
      const int count = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
      if (count == SOCKET_ERROR) return Wait::failed;
      if (count > 0) return FD_ISSET(socket, &failed) ? Wait::failed : Wait::ready;
    }
  }

  Wait connect_within(SOCKET socket, const Address& address) {
    u_long non_blocking = 1;
    if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return Wait::failed;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return Wait::ready;
    // WSAEWOULDBLOCK is how Winsock reports a non-blocking connect still in progress.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return Wait::failed;
    const Wait connected = wait_socket(socket, true, std::min(deadline_, Clock::now() + request_.connect_timeout));
    if (connected != Wait::ready) return connected;
    int error = 0;
    int size = sizeof error;
    // Writability alone does not prove success; SO_ERROR carries the connect's result.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0)
      return Wait::failed;
    return Wait::ready;
  }

  // Sends the whole request (stopping at the first error), then receives once.
  std::expected<std::string, std::string> exchange_on(SOCKET socket) {
    std::string_view left = request_.bytes;
    while (!left.empty()) {
      // Chunks are capped at 1 MiB so the length fits the int that send takes.
      const int sent = send(socket, left.data(), static_cast<int>(std::min<std::size_t>(left.size(), 1 << 20)), 0);
      if (sent > 0) {
        left.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      // A send error or zero-byte send ends sending without failing; the code still waits for a
      // reply.
      if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) break;
      const Wait writable = wait_socket(socket, true, deadline_);
      if (writable == Wait::stopped) return std::unexpected(std::string("stopped"));
      if (writable == Wait::deadline) return timed_out();
      if (writable != Wait::ready) break;
    }
    const Wait readable = wait_socket(socket, false, deadline_);
    if (readable == Wait::stopped) return std::unexpected(std::string("stopped"));
    if (readable == Wait::deadline) return timed_out();
    std::string answer(request_.max_reply_bytes, '\0');
    // A single recv is made: the answer is whatever the first read returns. A failed wait, a
    // closed connection or a recv error gives an empty string as success. Example: with max 4096
    // and 300 bytes arriving, the result has 300 bytes.
    const int got = readable == Wait::ready ? recv(socket, answer.data(), static_cast<int>(answer.size()), 0) : 0;
    answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return answer;
  }

  const PlainRequest& request_;
  const Clock::time_point start_;
  const Clock::time_point deadline_;
  ExchangeStage stage_;
};

}  // namespace

std::expected<std::string, std::string> send_plain_request(const PlainRequest& request) {
  return PlainExchange(request).run();
}

}  // namespace vyre::win32

#endif  // _WIN32
