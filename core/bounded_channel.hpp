// A bounded first-in-first-out channel between threads, with a fixed number of senders and
// one receiver. Fully thread-safe. The receiver sees the channel closed once every sender has
// called sender_done() and the queue is empty; once the receiver has called receiver_done(),
// every pending and later send fails and whatever was queued is dropped.
// A side is woken only when it sleeps and the other side gave it a reason to go on: where a
// wait and a wake each cost a call into the system (Windows programs under Wine), a channel
// that keeps both sides busy makes no such call at all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vyre {

template <class T>
class BoundedChannel {
 public:
  BoundedChannel(std::size_t capacity, std::size_t senders)
      : ring_(capacity == 0 ? 1 : capacity), senders_(senders) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // Waits while the channel is full. False (and `value` left untouched) once the receiver is gone.
  bool send(T& value) {
    bool wake_receiver = false;
    {
      std::unique_lock lock(mutex_);
      if (receiving_ && count_ == ring_.size()) {
        ++senders_waiting_;
        not_full_.wait(lock, [&] { return !receiving_ || count_ < ring_.size(); });
        --senders_waiting_;
      }
      if (!receiving_) return false;
      ring_[(head_ + count_) % ring_.size()].emplace(std::move(value));
      ++count_;
      wake_receiver = receiver_waiting_;
    }
    if (wake_receiver) not_empty_.notify_one();
    return true;
  }

  // Waits while the channel is empty; nullopt once it is empty and every sender is done.
  std::optional<T> receive() {
    std::optional<T> value;
    bool wake_senders = false;
    {
      std::unique_lock lock(mutex_);
      wait_for_values(lock);
      if (count_ == 0) return std::nullopt;
      value = take_front();
      wake_senders = senders_waiting_ > 0;
    }
    if (wake_senders) not_full_.notify_one();
    return value;
  }

  // Waits while the channel is empty, then moves everything queued to the end of `out` at
  // once, in order. False (and `out` left as it was) once it is empty and every sender is done.
  bool receive_all(std::vector<T>& out) {
    bool wake_senders = false;
    {
      std::unique_lock lock(mutex_);
      wait_for_values(lock);
      if (count_ == 0) return false;
      while (count_ > 0) out.push_back(std::move(*take_front()));
      wake_senders = senders_waiting_ > 0;
    }
    if (wake_senders) not_full_.notify_all();
    return true;
  }

  void sender_done() {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
    if (senders_ == 0) not_empty_.notify_all();
  }

  void receiver_done() {
    std::vector<std::optional<T>> dropped;
    {
      std::lock_guard lock(mutex_);
      receiving_ = false;
      for (auto& slot : ring_) {
        if (slot) dropped.push_back(std::move(slot));
        slot.reset();
      }
      count_ = 0;
    }
    not_full_.notify_all();
  }

 private:
  void wait_for_values(std::unique_lock<std::mutex>& lock) {
    if (count_ > 0 || senders_ == 0) return;
    receiver_waiting_ = true;
    not_empty_.wait(lock, [&] { return count_ > 0 || senders_ == 0; });
    receiver_waiting_ = false;
  }

  std::optional<T> take_front() {
    std::optional<T> value = std::move(ring_[head_]);
    ring_[head_].reset();
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return value;
  }

  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  // A fixed ring: sending and receiving allocate nothing.
  std::vector<std::optional<T>> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t senders_;
  std::size_t senders_waiting_ = 0;
  bool receiver_waiting_ = false;
  bool receiving_ = true;
};

}  // namespace vyre
