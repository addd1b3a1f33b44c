// Physical memory from sysconf.
#ifndef _WIN32

#include <unistd.h>

#include "core/platform/physical_memory.hpp"

namespace vyre {

std::optional<std::uint64_t> physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // An error (-1) or an unreported count gives nothing.
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  const auto p = static_cast<std::uint64_t>(pages);
  const auto s = static_cast<std::uint64_t>(page_size);
  // A product that would overflow is capped at UINT64_MAX instead of wrapping.
  if (p > UINT64_MAX / s) return UINT64_MAX;
  return p * s;
}

}  // namespace vyre

#endif
