// A bounded first-in-first-out channel between threads, with a fixed number of senders and
// one receiver. Fully thread-safe. The receiver sees the channel closed once every sender has
// called sender_done() and the queue is empty; once the receiver has called receiver_done(),
// every pending and later send fails and whatever was queued is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vyre {

template <class T>
class BoundedChannel {
 public:
  BoundedChannel(std::size_t capacity, std::size_t senders)
      : capacity_(capacity == 0 ? 1 : capacity), senders_(senders) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // Waits while the channel is full. False (and `value` left untouched) once the receiver is gone.
  bool send(T& value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return !receiving_ || queue_.size() < capacity_; });
    if (!receiving_) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Waits while the channel is empty; nullopt once it is empty and every sender is done.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return value;
  }

  void sender_done() {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
    if (senders_ == 0) not_empty_.notify_all();
  }

  void receiver_done() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiving_ = false;
      dropped.swap(queue_);
    }
    not_full_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;
  const std::size_t capacity_;
  std::size_t senders_;
  bool receiving_ = true;
};

}  // namespace vyre
