// Runs closures on the GTK main thread, in the order they were posted, from any thread.
// Thread-safety: post() may be called from any thread at any time; the closures run on the
// thread that runs the default GLib main context. Command answers and events share one queue,
// so an event sent before an answer reaches the page before it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vyre {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  using Task = std::move_only_function<void()>;

  static std::shared_ptr<MainThreadQueue> create();

  void post(Task task);

 private:
  MainThreadQueue() = default;
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
};

}  // namespace vyre
