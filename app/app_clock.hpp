// AppClock: the monotonic and wall clocks the application reads, injectable for tests.
// Thread-safety: the default clocks are safe from any thread; injected ones must be too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vyre {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using WallInstant = std::chrono::system_clock::time_point;

struct AppClock {
    std::function<MonotonicInstant()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
    std::function<WallInstant()> wall_now = [] { return std::chrono::system_clock::now(); };
};

// Whole seconds since 1970-01-01 UTC, rounded down; 0 for any instant before 1970.
std::int64_t unix_seconds(WallInstant instant);

}  // namespace vyre
