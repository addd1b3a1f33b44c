// Comparing host paths by their components, the way "destroy_vault" decides whether it names
// the open vault: "/" and "\" both separate, repeated separators and "." names are skipped,
// ".." stays a name, a drive letter compares without case, every other component with case.
// No file-system lookup is made. Thread-safety: pure function.
#pragma once

#include <string_view>

namespace vyre {

bool same_host_path(std::string_view a, std::string_view b);

}  // namespace vyre
