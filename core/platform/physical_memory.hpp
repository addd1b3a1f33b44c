// The size of the machine's physical memory, used to refuse key-derivation costs that could
// not run without exhausting it. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace vyre {

// Installed physical memory in bytes, or nothing when the system does not say.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace vyre
