// The GTK shell's main-thread queue: a GLib idle source on the default main context drains it.
#include <glib.h>

#include "app/shell/main_thread_queue.hpp"

namespace vyre {
namespace {

class GlibMainThreadQueue final : public MainThreadQueue {
 protected:
  void schedule_drain() override {
    // The idle source holds a reference, so the queue outlives every scheduled drain.
    auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](void* data) -> gboolean {
          auto& self = **static_cast<std::shared_ptr<MainThreadQueue>*>(data);
          static_cast<GlibMainThreadQueue&>(self).drain();
          return G_SOURCE_REMOVE;
        },
        keep, [](void* data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); });
  }
};

}  // namespace

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
  return std::make_shared<GlibMainThreadQueue>();
}

}  // namespace vyre
