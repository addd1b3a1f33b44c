// Waiting on the GTK main loop in the display tests: the test's own thread runs the loop until
// a condition holds. Main thread only.
#pragma once

#include <glib.h>

namespace vyre::test {

// Runs the loop until `ready` holds or the time is up (generous: a loaded machine is slow).
template <class F>
bool pump_until(F ready, gint64 limit_us = 30 * G_USEC_PER_SEC) {
  const gint64 end = g_get_monotonic_time() + limit_us;
  while (!ready() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  return ready();
}

}  // namespace vyre::test
