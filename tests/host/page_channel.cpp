/*
 * Implements the ordered event channel: emit and stamp_answer draw from one sequence under the
 * channel lock. emit pushes each formatted line to every subscriber's queue while still holding
 * that lock, so all subscribers see events in number order. A connection thread then drains its
 * subscriber with take. Where both locks are held, the channel lock is taken first and a
 * subscriber's second.
 */
#include "page_channel.hpp"

#include <algorithm>

namespace vyre::host {

void PageChannel::Subscriber::push(const std::string& line) {
  std::lock_guard hold(mutex_);
  // Pushes after a close are ignored.
  if (closed_) return;
  const bool over = lines_.size() >= MAX_QUEUED_EVENTS || queued_bytes_ + line.size() > MAX_QUEUED_BYTES;
  if (over && !lines_.empty()) {
    // A client that does not read would otherwise keep every later event in memory.
    closed_ = true;
    fell_behind_ = true;
    lines_.clear();
    queued_bytes_ = 0;
    ready_.notify_all();
    return;
  }
  lines_.push_back(line);
  queued_bytes_ += line.size();
  ready_.notify_one();
}

std::optional<std::deque<std::string>> PageChannel::Subscriber::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // A timeout with no lines gives an empty deque, not nullopt; only a closed stream gives nothing.
  ready_.wait_for(lock, wait, [&] { return closed_ || !lines_.empty(); });
  if (closed_) return std::nullopt;
  std::deque<std::string> lines = std::move(lines_);
  lines_.clear();
  queued_bytes_ = 0;
  return lines;
}

bool PageChannel::Subscriber::fell_behind() const {
  std::lock_guard hold(mutex_);
  return fell_behind_;
}

std::size_t PageChannel::Subscriber::queued_bytes() const {
  std::lock_guard hold(mutex_);
  return queued_bytes_;
}

void PageChannel::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard hold(mutex_);
  const std::uint64_t seq = ++seq_;
  const std::uint64_t n = ++events_;
  std::string line = "data: ";
  // The compact dump keeps the JSON on one data: line, and invalid UTF-8 is replaced rather than
  // thrown; the blank line ends the Server-Sent Event.
  line += nlohmann::json{{"event", std::string(event)}, {"payload", payload}, {"seq", seq}, {"n", n}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += "\n\n";
  for (auto& subscriber : subscribers_) subscriber->push(line);
}

PageChannel::AnswerStamp PageChannel::stamp_answer() {
  std::lock_guard hold(mutex_);
  // An answer takes the next sequence number but leaves the event count as it is.
  return {++seq_, events_};
}

std::shared_ptr<PageChannel::Subscriber> PageChannel::subscribe() {
  std::lock_guard hold(mutex_);
  if (subscribers_.size() >= MAX_STREAMS) return nullptr;
  auto subscriber = std::make_shared<Subscriber>();
  // Under the channel's lock: every event after this count reaches the new subscriber.
  subscriber->push("data: {\"hello\":true,\"events\":" + std::to_string(events_) + "}\n\n");
  subscribers_.push_back(subscriber);
  return subscriber;
}

void PageChannel::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard hold(mutex_);
  std::erase(subscribers_, subscriber);
}

void PageChannel::close_all() {
  std::lock_guard hold(mutex_);
  for (auto& subscriber : subscribers_) {
    std::lock_guard sub(subscriber->mutex_);
    // Subscribers stay in the list; only unsubscribe removes them.
    subscriber->closed_ = true;
    subscriber->ready_.notify_all();
  }
}

}  // namespace vyre::host
