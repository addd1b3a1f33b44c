/*
 * Keeps only the exits within PERIOD and reports when MAX_EXITS are held.
 */
#include "app/shell/win32/renderer_exit_limit.hpp"

namespace vyre::win32 {

bool RendererExitLimit::reached_with_exit_at(MonotonicInstant now) {
  exits_.push_back(now);
  while (exits_.size() > MAX_EXITS || now - exits_.front() >= PERIOD) exits_.pop_front();
  // Exits at 0, 10 and 20 s give true; a fourth at 70 s leaves 20 and 70, so false.
  return exits_.size() == MAX_EXITS;
}

}  // namespace vyre::win32
