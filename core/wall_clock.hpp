// The wall clock of entry times. Stateless; safe from any thread.
#pragma once

#include <cstdint>

namespace vyre {

// Milliseconds since 1970-01-01 UTC from the system's precise clock, truncated; 0 before 1970.
std::int64_t now_unix_ms();

}  // namespace vyre
