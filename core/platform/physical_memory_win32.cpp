// Physical memory from GlobalMemoryStatusEx.
#ifdef _WIN32

#include <windows.h>

#include "core/platform/physical_memory.hpp"

namespace vyre {

std::optional<std::uint64_t> physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  // The call requires the structure's size to be set first.
  status.dwLength = sizeof status;
  // A reported total of zero counts as not known.
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.ullTotalPhys);
}

}  // namespace vyre

#endif
