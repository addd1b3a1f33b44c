// Vault, one open volume (outer or hidden) of a vault file, and the operations that open,
// unlock, summarise and close one. A Vault takes no lock of its own: its holder serialises
// access, except that read_chunk may run on several threads while the holder waits.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/chunk_store.hpp"
#include "core/header.hpp"
#include "core/key_schedule.hpp"
#include "core/manifest.hpp"
#include "core/platform/file.hpp"
#include "core/secret_bytes.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct Vault {
  std::filesystem::path path;  // as the caller gave it
  Manifest manifest;
  SlotMap slot_map;
  std::unique_ptr<File> file;  // holds the exclusive lock for the life of the Vault
  Header header;
  std::uint64_t header_base = 0;
  std::uint64_t index_base = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_len = 0;
  Key32 data_key;
  Key32 index_key;
  VolumeId volume_id{};
  std::array<std::uint8_t, 8> index_nonce_prefix{};
  std::uint32_t slot_cursor = 0;
  bool is_hidden = false;
  std::uint8_t header_copy = 1;  // the copy holding the newest header; rewrites go to the other
  std::uint8_t live_copy = 1;    // the index copy holding the current manifest

  Vault() = default;
  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();  // close_vault, then the file is closed (releasing the lock)

  std::uint64_t index_nonce_prefix_value() const;
};

struct VaultSummary {
  std::string path;
  std::string name;
  bool hidden = false;
  bool has_hidden = false;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t capacity_bytes = 0;
  std::uint64_t entries = 0;
  std::int64_t created_at = 0;
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
};

// Which file layer to use; tests put a fault-injecting one here.
struct OpenOptions {
  FileSystem* fs = nullptr;  // nullptr: native_file_system()
};

// Opens the file, locks it, and opens the outer volume, or else the hidden one with the same
// password and keyfile digest.
VaultResult<Vault> unlock_container(const std::filesystem::path& path, std::string_view password,
                                    const std::optional<KeyfileDigest>& keyfile_digest,
                                    const OpenOptions& options = {});

// The part shared with creation: subkeys, index, slot map. Takes the file over; on failure
// it is flushed and closed here. `header_copy` is the copy the header was read from.
VaultResult<Vault> open_volume(const std::filesystem::path& path, std::unique_ptr<File> file,
                               const Header& header, std::uint8_t header_copy,
                               std::uint64_t header_base, const Key32& volume_key, bool hidden);

// Checks a header's layout fields against each other before anything is sized from them, and
// that the file holds the volume's headers and index copies: Format
// "不是有效的 .vyre 容器（头部布局不一致）" when not. A data area that runs past the end of
// the file is accepted.
VaultResult<void> check_volume_layout(const Header& header, std::uint64_t header_base,
                                      bool hidden, std::uint64_t file_length);

// True when `password` with `keyfile_digest` unwraps the volume key of `header` and the key
// passes its check: the test unlock_container applies to each volume. Costs one derivation, none
// when the header's Argon2id costs are beyond what any machine would derive with (false).
VaultResult<bool> password_opens_header(const Header& header, std::string_view password,
                                        const std::optional<KeyfileDigest>& keyfile_digest);

// True when the header that unlocking would read at `offset` (the newer valid copy of the two)
// is a hidden-volume header at or below its data area.
bool hidden_header_present(const File& file, std::uint64_t offset);

VaultSummary vault_info(const Vault& vault);

// Wipes the subkeys and flushes the file (a failure is ignored).
void close_vault(Vault& vault);

// Ends a Vault's life: close_vault, then the file is closed and the lock released.
void drop_vault(Vault vault);

}  // namespace vyre
