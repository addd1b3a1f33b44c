#include "app/shell/main_thread_queue.hpp"

#include <glib.h>

namespace vyre {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
  return std::shared_ptr<MainThreadQueue>(new MainThreadQueue());
}

void MainThreadQueue::post(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  // The idle source holds a reference, so the queue outlives every scheduled drain.
  auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, keep, [](void* data) {
    delete static_cast<std::shared_ptr<MainThreadQueue>*>(data);
  });
}

int MainThreadQueue::drain(void* data) {
  auto& self = **static_cast<std::shared_ptr<MainThreadQueue>*>(data);
  for (;;) {
    Task task;
    {
      std::lock_guard lock(self.mutex_);
      if (self.tasks_.empty()) {
        self.scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(self.tasks_.front());
      self.tasks_.pop_front();
    }
    task();
  }
}

}  // namespace vyre
