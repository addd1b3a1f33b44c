// Destroying a vault file after proving its outer password (and keyfile). Works on the file
// alone, not on an open Vault; safe from any thread. Blocks while the key derivation and, on
// Windows, the helper programs run.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/key_schedule.hpp"
#include "core/vault_error.hpp"

namespace vyre {

// The file is opened and locked once; the password is checked against that handle's outer
// header only (a hidden volume's password never destroys the file), the delete protection is
// lifted, and the same file is deleted (not overwritten). Given a symbolic link, the vault file
// it leads to is destroyed and the link is removed with it. A file held open by a Vault is
// refused with Io and left in place.
VaultResult<void> destroy_container(const std::filesystem::path& path, std::string_view password,
                                    const std::optional<KeyfileDigest>& keyfile_digest);

}  // namespace vyre
