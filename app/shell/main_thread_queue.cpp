#include "app/shell/main_thread_queue.hpp"

namespace vyre {

void MainThreadQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (scheduled_) return;
    scheduled_ = true;
  }
  schedule_drain();
}

void MainThreadQueue::drain() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        scheduled_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
      // A task may run a modal loop of its own (a file dialog, a message box) and only return
      // when it closes: what is posted meanwhile wakes the loop again, so that loop drains it.
      scheduled_ = false;
    }
    task();
  }
}

}  // namespace vyre
