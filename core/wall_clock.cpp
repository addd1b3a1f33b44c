#include "core/wall_clock.hpp"

#include <algorithm>
#include <chrono>

namespace vyre {

std::int64_t now_unix_ms() {
  // system_clock is the precise system time on both platforms (GetSystemTimePreciseAsFileTime
  // on Windows, CLOCK_REALTIME here).
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return std::max<std::int64_t>(ms, 0);
}

}  // namespace vyre
