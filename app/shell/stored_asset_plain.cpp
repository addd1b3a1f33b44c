// The Windows build stores the page's files as they are: the entry is the file.
#include "app/shell/stored_asset.hpp"

namespace vyre {

std::optional<std::vector<std::uint8_t>> unpack_stored_asset(std::span<const std::uint8_t> stored) {
  return std::vector<std::uint8_t>(stored.begin(), stored.end());
}

}  // namespace vyre
