/*
 * Destroys a vault file only after proving the outer password. The file is opened and held for
 * deletion, and the header at offset 0 is read. A key-encryption key is derived with that header's
 * salt and costs, then the volume key is unwrapped and its check value compared. Only then is
 * delete protection lifted and the held file removed.
 */
#include "core/destroy.hpp"

#include "core/header.hpp"
#include "core/platform/deletable_file.hpp"
#include "core/platform/delete_protection.hpp"

namespace vyre {

VaultResult<void> destroy_container(const std::filesystem::path& path, std::string_view password,
                                    const std::optional<KeyfileDigest>& keyfile_digest) {
  auto held = open_for_deletion(path);
  if (!held) {
    if (held.error().kind == IoErrorKind::NotFound)
      return std::unexpected(VaultError::not_found(display_path(path)));
    return std::unexpected(VaultError::from_io(held.error()));
  }

  auto header = read_header((*held)->file(), 0);
  if (!header) return std::unexpected(header.error());
  const Header& h = *header;

  auto kek = derive_kek(password, keyfile_digest, h.kdf_salt, {h.m_cost, h.t_cost, h.p_cost});
  if (!kek) return std::unexpected(kek.error());
  auto key = unwrap_volume_key(*kek, h.wrap_nonce, key_wrap_aad(h.volume_id, h.flags), h.wrapped_key);
  // Each key is wiped right after its last use, before any error return.
  kek->wipe();
  if (!key) return std::unexpected(VaultError::wrong_password());
  auto check = compute_key_check(*key);
  key->wipe();
  // A failed unwrap, a failed check computation and a mismatched check all report WrongPassword.
  if (!check || *check != h.key_check) return std::unexpected(VaultError::wrong_password());

  allow_delete(path);
  if (auto r = (*held)->remove(); !r) return std::unexpected(VaultError::from_io(r.error()));
  return {};
}

}  // namespace vyre
