// The bound on the display name given to a new vault or hidden volume. The name is stored in the
// vault, shown in every list and written into "settings.json" and the audit log at each unlock,
// so a name of megabytes would outgrow what those files are read back with. Vaults made before
// the bound keep their names and still open. Constants only; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vyre {

inline constexpr std::size_t MAX_VAULT_NAME_BYTES = 256;  // UTF-8 bytes, as given
inline constexpr std::string_view VAULT_NAME_TOO_LONG = "保险库名称过长：最多 256 字节";

}  // namespace vyre
