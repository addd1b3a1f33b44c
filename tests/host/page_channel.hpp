// PageChannel: the one ordered channel of the loopback test host for everything the page
// receives: every event and every answer takes the next sequence number, so an event sent before
// an answer is numbered before it; events are also counted on their own (1, 2, 3, ...), and an
// answer carries the count of events sent before it, so a page waits for exactly those, whoever
// else talks to the host. Each open event stream is one subscriber with a bounded queue of lines
// not yet written: the host serves a fixed set of threads and holds no more memory for a stream
// than its bound, whatever a client does. Not part of the shipped application.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"

namespace vyre::host {

class PageChannel final : public EventSink {
 public:
  // Each open stream holds one server thread; with at most this many, the rest of the server's
  // threads stay free for commands.
  static constexpr std::size_t MAX_STREAMS = 16;
  // What one stream may have queued and not yet written. A stream further behind than this is
  // closed and its queue dropped; a single event larger than the byte bound is still taken
  // when nothing else is queued.
  static constexpr std::size_t MAX_QUEUED_EVENTS = 1024;
  static constexpr std::size_t MAX_QUEUED_BYTES = 4 * 1024 * 1024;

  class Subscriber {
   public:
    // Waits up to `wait` for lines and takes them all (empty when none came in time); nothing
    // once the stream is closed.
    std::optional<std::deque<std::string>> take(std::chrono::milliseconds wait);
    // True once the stream was closed for falling behind its bound.
    bool fell_behind() const;
    std::size_t queued_bytes() const;

   private:
    friend class PageChannel;
    // Under the lock: queues `line`, or closes the stream when that would pass the bound.
    void push(const std::string& line);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
    bool fell_behind_ = false;
  };
  struct AnswerStamp {
    std::uint64_t seq;
    std::uint64_t events;  // events sent before the answer
  };

  void emit(std::string_view event, const nlohmann::json& payload) override;
  AnswerStamp stamp_answer();
  // A new stream, whose first line tells how many events were sent before it joined; nullptr
  // while MAX_STREAMS are open.
  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  void close_all();

 private:
  std::mutex mutex_;
  std::uint64_t seq_ = 0;
  std::uint64_t events_ = 0;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace vyre::host
