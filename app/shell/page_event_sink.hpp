// EventSink for the back end in a desktop shell: events from any thread reach the page on the
// main thread through the shell's queue, in order with the command answers.
// Thread-safety: emit() from any thread; Window::emit_to_page runs on the main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/event_sink.hpp"
#include "app/shell/main_thread_queue.hpp"

namespace vyre {

// Window: the toolkit's main window, with emit_to_page(std::string_view, const nlohmann::json&).
template <typename Window>
class QueuedPageEventSink final : public EventSink {
 public:
  QueuedPageEventSink(std::shared_ptr<MainThreadQueue> queue, Window* window)
      : queue_(std::move(queue)), window_(window) {}

  void emit(std::string_view event, const nlohmann::json& payload) override {
    queue_->post([window = window_, event = std::string(event), payload]() {
      window->emit_to_page(event, payload);
    });
  }

 private:
  std::shared_ptr<MainThreadQueue> queue_;
  Window* window_;  // lives until the process ends
};

}  // namespace vyre
