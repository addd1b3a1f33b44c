// Creating a vault file: layout, keys, both header copies and both index copies, lock and
// delete protection. Works on a new file only; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/key_schedule.hpp"
#include "core/platform/file.hpp"
#include "core/vault.hpp"
#include "core/vault_error.hpp"

namespace vyre {

inline constexpr std::uint64_t MIN_CREATE_SLACK = 0xC02000;  // METADATA_SIZE + 8 MiB
inline constexpr std::uint64_t MIN_DATA_SLOTS = 8;

struct CreateRequest {
  std::filesystem::path path;
  std::string_view password;
  std::uint64_t size_mb = 0;     // total size in MiB, reserve included
  std::string_view name;         // display name; blank gives the file stem
  std::uint64_t reserve_mb = 0;  // hidden reserve in MiB, 0 for none
  std::optional<KeyfileDigest> keyfile_digest;
  // The product always uses DEFAULT_KDF_PARAMS; tests choose cheaper costs.
  KdfParams kdf = DEFAULT_KDF_PARAMS;
  FileSystem* fs = nullptr;  // nullptr: native_file_system()
};

// Returns the new outer volume open, as if just unlocked.
VaultResult<Vault> create_container(const CreateRequest& request);

// "新建保险库"
std::string default_vault_name();

}  // namespace vyre
