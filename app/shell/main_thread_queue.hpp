// Runs closures on the shell's main (UI) thread, in the order they were posted, from any thread.
// Command answers and events share one queue, so an event sent before an answer reaches the
// page before it. The ordering lives here; each toolkit's shell supplies create() and the way
// its event loop is woken (a GLib idle source, a message posted to a Win32 window).
// Thread-safety: post() may be called from any thread at any time; the closures run on the
// thread that runs the toolkit's main loop, the one that called create().
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vyre {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  using Task = std::move_only_function<void()>;

  // The toolkit's queue, bound to the calling thread's loop; null when it cannot be set up.
  static std::shared_ptr<MainThreadQueue> create();

  virtual ~MainThreadQueue() = default;
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  void post(Task task);

 protected:
  MainThreadQueue() = default;

  // Asks the loop to call drain() once on the main thread; called for the first post after the
  // last drain started a task, so a drain may find the queue already empty.
  virtual void schedule_drain() = 0;

  // Runs every task posted so far and any posted while it runs, in order. Main thread only; may
  // be entered again from a modal loop that one of its tasks runs.
  void drain();

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
};

}  // namespace vyre
