#include "core/password_change.hpp"

#include <optional>

#include "core/header.hpp"
#include "core/random.hpp"

namespace vyre {

namespace {

// The header fields a password change replaces.
struct Wrapping {
  std::array<std::uint8_t, 32> kdf_salt;
  std::array<std::uint8_t, 12> wrap_nonce;
  std::array<std::uint8_t, 48> wrapped_key;
  std::uint32_t m_cost, t_cost, p_cost;

  static Wrapping of(const Header& h) {
    return {h.kdf_salt, h.wrap_nonce, h.wrapped_key, h.m_cost, h.t_cost, h.p_cost};
  }
  void apply(Header& h) const {
    h.kdf_salt = kdf_salt;
    h.wrap_nonce = wrap_nonce;
    h.wrapped_key = wrapped_key;
    h.m_cost = m_cost;
    h.t_cost = t_cost;
    h.p_cost = p_cost;
  }
};

// The header of the volume that shares the file with this one, when there is one: the outer
// header for a hidden volume, the hidden header when the outer volume's reserve holds one.
std::optional<Header> other_volume_header(const Vault& vault) {
  if (!vault.is_hidden &&
      ((vault.header.flags & FLAG_HIDDEN_RESERVE) == 0 || vault.header.hidden_offset == 0))
    return std::nullopt;
  auto other = read_header(*vault.file, vault.is_hidden ? 0 : vault.header.hidden_offset);
  if (!other) return std::nullopt;
  return *other;
}

}  // namespace

VaultResult<void> change_container_password(Vault& vault, std::string_view old_password,
                                            std::string_view new_password,
                                            const std::optional<KeyfileDigest>& keyfile_digest,
                                            const KdfParams& new_kdf) {
  if (new_password.empty()) return std::unexpected(VaultError::unsupported("口令不能为空"));

  Header& header = vault.header;
  const KdfParams old_kdf{header.m_cost, header.t_cost, header.p_cost};
  auto old_kek = derive_kek(old_password, keyfile_digest, header.kdf_salt, old_kdf);
  if (!old_kek) return std::unexpected(old_kek.error());

  const KeyWrapAad aad = key_wrap_aad(vault.volume_id, header.flags);
  auto volume_key = unwrap_volume_key(*old_kek, header.wrap_nonce, aad, header.wrapped_key);
  old_kek->wipe();
  if (!volume_key) return std::unexpected(VaultError::wrong_password());

  // Unlocking tries the outer volume first and the hidden one only when the outer refuses, so
  // a new password (with this keyfile) that opens the other volume would leave one of the two
  // out of reach with any password.
  if (auto other = other_volume_header(vault)) {
    auto clash = password_opens_header(*other, new_password, keyfile_digest);
    if (!clash) return std::unexpected(clash.error());
    if (*clash) return std::unexpected(VaultError::unsupported("隐藏卷口令不能与外层卷口令相同"));
  }

  const auto salt = random_array<32>();
  const auto nonce = random_array<12>();
  auto new_kek = derive_kek(new_password, keyfile_digest, salt, new_kdf);
  if (!new_kek) return std::unexpected(new_kek.error());
  auto wrapped = wrap_volume_key(*new_kek, nonce, aad, *volume_key);
  new_kek->wipe();
  volume_key->wipe();
  if (!wrapped) return std::unexpected(VaultError::internal(wrapped.error()));

  const Wrapping before = Wrapping::of(header);
  const Wrapping after{salt, nonce, *wrapped, new_kdf.m_cost, new_kdf.t_cost, new_kdf.p_cost};
  after.apply(header);

  // Each rewrite goes to the copy that is not the newest and is flushed, so writing twice puts
  // the new wrapping in both copies while a tear in either write leaves one valid copy. A
  // failed write or flush may still have put the new wrapping down (and a failed second one
  // follows a first that did), so on any failure the old wrapping is written to both copies
  // again, the first time over the copy that may hold the new one, with a higher counter:
  // what opens the volume is what the user is told, the old password. If that fails too, the
  // next successful rewrite of this vault writes the old wrapping.
  auto first = write_header(vault);
  auto second = first ? write_header(vault) : first;
  if (!second) {
    before.apply(header);
    if (write_header(vault)) (void)write_header(vault);
    return second;
  }
  return {};
}

}  // namespace vyre
