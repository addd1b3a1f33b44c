// How often the page's renderer may exit before the window stops loading the page again: an
// exited renderer reloads the page, and a page that takes its renderer down at every load would
// reload for ever. Counts exits at the instants it is told, so a test drives it without waiting.
// Thread-safety: one thread at a time (the window's).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "app/app_clock.hpp"

namespace vyre::win32 {

class RendererExitLimit {
 public:
  static constexpr std::size_t MAX_EXITS = 3;
  static constexpr std::chrono::seconds PERIOD{60};

  // Counts an exit at `now`; true once MAX_EXITS of them fall within PERIOD (one exactly PERIOD
  // before `now` no longer counts), when the page is not loaded again.
  bool reached_with_exit_at(MonotonicInstant now);

 private:
  std::deque<MonotonicInstant> exits_;  // at most MAX_EXITS, the newest last
};

}  // namespace vyre::win32
