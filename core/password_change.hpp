// Changing the password of the open volume: the unchanged volume key is wrapped again under a
// key derived from the new password. Needs the caller's exclusive use of the Vault.
#pragma once

#include <optional>
#include <string_view>

#include "core/key_schedule.hpp"
#include "core/vault.hpp"

namespace vyre {

// The one keyfile digest serves the old and the new password alike. `new_kdf` is what the
// new header carries; the product always uses DEFAULT_KDF_PARAMS, tests choose cheaper costs.
// On success both header copies hold the new wrapping, so the old password no longer opens
// the volume even if one copy is later damaged. On failure the in-memory header keeps the old
// wrapping and it is written to both copies again, so the old password is the one that opens.
// A new password that would open the file's other volume (the hidden one from the outer, the
// outer one from the hidden) is refused before anything is written, as hidden-volume creation
// refuses one: Unsupported "隐藏卷口令不能与外层卷口令相同".
VaultResult<void> change_container_password(Vault& vault, std::string_view old_password,
                                            std::string_view new_password,
                                            const std::optional<KeyfileDigest>& keyfile_digest,
                                            const KdfParams& new_kdf = DEFAULT_KDF_PARAMS);

}  // namespace vyre
