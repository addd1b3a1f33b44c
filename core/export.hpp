// Export of a selection of vault entries into a host folder: folders as whole trees, files
// under a free host name. Host names come only from validated, normalised vault paths, so
// nothing is written outside the destination folder. Only reads the Vault; the caller holds
// it exclusively for the whole call.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vyre {

struct Vault;

// Returns the number of host files written, or the final error text shown to the user.
std::expected<std::uint32_t, std::string> export_selection(const Vault& vault,
                                                           const std::vector<std::string>& entries,
                                                           std::string_view dest_dir);

}  // namespace vyre
