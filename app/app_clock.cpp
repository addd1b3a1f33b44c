/*
 * Converts a system-clock instant to whole Unix seconds, clamping instants before 1970 to zero.
 */
#include "app/app_clock.hpp"

namespace vyre {

std::int64_t unix_seconds(WallInstant instant) {
    const auto since_epoch = instant.time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

}  // namespace vyre
