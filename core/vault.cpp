/*
 * Opens and closes the volumes of a vault file. unlock_container opens and locks the file, reads
 * the outer header at offset 0 and tries the password on it, then on the hidden header at the
 * outer header's hidden_offset. In both cases open_volume finishes the job: it checks the layout
 * with check_volume_layout, derives the data and index subkeys from the volume key, loads the
 * index and builds the slot map. The returned Vault owns the file and its lock until close_vault
 * runs and the destructor or drop_vault releases the file.
 */
#include "core/vault.hpp"

#include <algorithm>

#include "core/byte_io.hpp"
#include "core/crypto.hpp"
#include "core/index_copies.hpp"
#include "core/vault_path.hpp"

namespace vyre {
namespace {

VaultError bad_layout() { return VaultError::format("不是有效的 .vyre 容器（头部布局不一致）"); }

}  // namespace

// Closes this Vault's own file first, so its keys are wiped and its data flushed before the fields
// are replaced. Moving the unique_ptr leaves other.file null, so other's destructor skips
// close_vault.
Vault& Vault::operator=(Vault&& other) noexcept {
  if (this == &other) return *this;
  if (file) close_vault(*this);
  path = std::move(other.path);
  manifest = std::move(other.manifest);
  slot_map = std::move(other.slot_map);
  file = std::move(other.file);
  header = other.header;
  header_base = other.header_base;
  index_base = other.index_base;
  data_offset = other.data_offset;
  data_len = other.data_len;
  data_key = std::move(other.data_key);
  index_key = std::move(other.index_key);
  volume_id = other.volume_id;
  index_nonce_prefix = other.index_nonce_prefix;
  slot_cursor = other.slot_cursor;
  is_hidden = other.is_hidden;
  header_copy = other.header_copy;
  live_copy = other.live_copy;
  return *this;
}

Vault::~Vault() {
  if (file) close_vault(*this);
}

std::uint64_t Vault::index_nonce_prefix_value() const { return load_u64_le(index_nonce_prefix.data()); }

VaultResult<void> check_volume_layout(const Header& h, std::uint64_t header_base, bool hidden,
                                      std::uint64_t file_length) {
  // The bound test comes first so header_base + METADATA_SIZE cannot wrap. The data area must
  // start right after the metadata: header_base 0 needs data_offset == METADATA_SIZE.
  if (header_base > UINT64_MAX - METADATA_SIZE || h.data_offset != header_base + METADATA_SIZE)
    return std::unexpected(bad_layout());
  // Headers and both index copies must be there. The data area may end early (a file cut
  // short): the slots past the end read as damaged chunks, the rest of the vault stays usable.
  if (h.data_offset > file_length) return std::unexpected(bad_layout());
  // Guards data_offset + data_len against wrapping and keeps the slot count within 32 bits.
  if (h.data_len > UINT64_MAX - h.data_offset || slot_count(h.data_len) > UINT32_MAX)
    return std::unexpected(bad_layout());
  const std::uint64_t data_end = h.data_offset + h.data_len;
  // A hidden volume only needs volume_end to cover its data. The outer volume's data must end at
  // or before the hidden area, and that area must start at or before volume_end.
  if (hidden) {
    if (h.volume_end < data_end) return std::unexpected(bad_layout());
  } else if (h.hidden_offset < data_end || h.volume_end < h.hidden_offset) {
    return std::unexpected(bad_layout());
  }
  return {};
}

VaultResult<Vault> open_volume(const std::filesystem::path& path, std::unique_ptr<File> file,
                               const Header& header, std::uint8_t header_copy,
                               std::uint64_t header_base, const Key32& volume_key, bool hidden) {
  Vault vault;  // owns the file from here, so every failure below flushes and closes it
  vault.path = path;
  vault.file = std::move(file);
  vault.header = header;
  vault.header_base = header_base;
  vault.index_base = header_base + INDEX_AREA_OFFSET;
  vault.data_offset = header.data_offset;
  vault.data_len = header.data_len;
  vault.volume_id = header.volume_id;
  store_u64_le(vault.index_nonce_prefix.data(), header.index_nonce_prefix);
  vault.is_hidden = hidden;
  vault.header_copy = header_copy;
  // A default until read_index reports which copy is live.
  vault.live_copy = 1;

  auto length = vault.file->length();
  if (!length) return std::unexpected(VaultError::from_io(length.error()));
  if (auto r = check_volume_layout(header, header_base, hidden, *length); !r)
    return std::unexpected(r.error());

  auto data_key = derive_subkey(volume_key, DATA_KEY_LABEL, header.volume_id);
  if (!data_key) return std::unexpected(VaultError::internal(data_key.error()));
  auto index_key = derive_subkey(volume_key, INDEX_KEY_LABEL, header.volume_id);
  if (!index_key) return std::unexpected(VaultError::internal(index_key.error()));
  vault.data_key = std::move(*data_key);
  vault.index_key = std::move(*index_key);

  auto found = read_index(*vault.file, vault.index_base, vault.index_key, vault.volume_id);
  if (!found) return std::unexpected(VaultError::integrity("索引区校验失败（A/B 两份均不可用）"));
  // A stored path outside the one normalised form could make an export write elsewhere.
  if (auto paths = validate_manifest_paths(found->manifest); !paths) return std::unexpected(paths.error());
  vault.manifest = std::move(found->manifest);
  vault.live_copy = found->copy;
  // At or above every generation a save of ours may have sealed with, so the next nonce is new.
  vault.manifest.g = std::max({vault.manifest.g, found->generation, found->generation_floor});
  rebuild_slot_map(vault);
  return vault;
}

VaultResult<Vault> unlock_container(const std::filesystem::path& path, std::string_view password,
                                    const std::optional<KeyfileDigest>& keyfile_digest,
                                    const OpenOptions& options) {
  FileSystem& fs = options.fs ? *options.fs : native_file_system();
  auto opened = fs.open(path, OpenMode::ReadWrite);
  if (!opened) {
    if (opened.error().kind == IoErrorKind::NotFound)
      return std::unexpected(VaultError::not_found(display_path(path)));
    return std::unexpected(VaultError::from_io(opened.error()));
  }
  std::unique_ptr<File> file = std::move(*opened);
  if (auto r = file->try_lock_exclusive(); !r)
    return std::unexpected(
        VaultError::unsupported("容器正被其它程序占用，请先关闭（" + r.error().text() + "）"));

  // The outer header always sits at offset 0, and its salt and costs drive the first derivation.
  auto outer = read_header_copy(*file, 0);
  if (!outer) return std::unexpected(outer.error());
  const Header& h = outer->header;

  auto kek = derive_kek(password, keyfile_digest, h.kdf_salt, {h.m_cost, h.t_cost, h.p_cost});
  if (!kek) return std::unexpected(kek.error());
  auto key = unwrap_volume_key(*kek, h.wrap_nonce, key_wrap_aad(h.volume_id, h.flags), h.wrapped_key);
  // Once the outer key unwraps, a failed key check is a wrong password and the hidden volume is
  // not tried.
  if (key) {
    auto check = compute_key_check(*key);
    if (!check) return std::unexpected(VaultError::internal(check.error()));
    if (!constant_time_equal(check->data(), h.key_check.data(), 32))
      return std::unexpected(VaultError::wrong_password());
    return open_volume(path, std::move(file), h, outer->copy, 0, *key, false);
  }

  // Without the hidden reserve flag or a nonzero offset there is no hidden header to try. Every
  // hidden-side failure below, an unreadable header included, comes back as WrongPassword, the
  // same result as a bad outer password. Only a failed derivation keeps its own error.
  if ((h.flags & FLAG_HIDDEN_RESERVE) == 0 || h.hidden_offset == 0)
    return std::unexpected(VaultError::wrong_password());
  auto inner = read_header_copy(*file, h.hidden_offset);
  if (!inner) return std::unexpected(VaultError::wrong_password());
  const Header& hh = inner->header;
  auto hidden_kek = derive_kek(password, keyfile_digest, hh.kdf_salt, {hh.m_cost, hh.t_cost, hh.p_cost});
  if (!hidden_kek) return std::unexpected(hidden_kek.error());
  auto hidden_key =
      unwrap_volume_key(*hidden_kek, hh.wrap_nonce, key_wrap_aad(hh.volume_id, hh.flags), hh.wrapped_key);
  if (!hidden_key) return std::unexpected(VaultError::wrong_password());
  auto check = compute_key_check(*hidden_key);
  if (!check || !constant_time_equal(check->data(), hh.key_check.data(), 32))
    return std::unexpected(VaultError::wrong_password());
  // The hidden header's offset becomes header_base, so its index and data are located from there.
  return open_volume(path, std::move(file), hh, inner->copy, h.hidden_offset, *hidden_key, true);
}

// Takes the same steps as unlock_container for one header, but gives false instead of an error
// when the key will not unwrap or fails its check. A failed compute_key_check also gives false
// here.
VaultResult<bool> password_opens_header(const Header& h, std::string_view password,
                                        const std::optional<KeyfileDigest>& keyfile_digest) {
  auto kek = derive_kek(password, keyfile_digest, h.kdf_salt, {h.m_cost, h.t_cost, h.p_cost});
  if (!kek) return std::unexpected(kek.error());
  auto key = unwrap_volume_key(*kek, h.wrap_nonce, key_wrap_aad(h.volume_id, h.flags), h.wrapped_key);
  if (!key) return false;
  auto check = compute_key_check(*key);
  return check && constant_time_equal(check->data(), h.key_check.data(), 32);
}

// A failed read or decode gives false. The decoded header must carry FLAG_HIDDEN_VOLUME and a
// data_offset no lower than the offset it was read from.
bool hidden_header_present(const File& file, std::uint64_t offset) {
  HeaderBytes bytes{};
  if (!read_exact_at(file, bytes, offset)) return false;
  auto h = decode_header(bytes);
  return h && (h->flags & FLAG_HIDDEN_VOLUME) != 0 && h->data_offset >= offset;
}

VaultSummary vault_info(const Vault& vault) {
  VaultSummary s;
  s.path = display_path(vault.path);
  s.name = vault.manifest.n;
  s.hidden = vault.is_hidden;
  s.has_hidden = (vault.header.flags & FLAG_HIDDEN_RESERVE) != 0;
  // Both sizes are the data area length. used_bytes adds the s of every entry whose d is false.
  s.total_bytes = vault.data_len;
  s.capacity_bytes = vault.data_len;
  for (const Entry& e : vault.manifest.e)
    if (!e.d) s.used_bytes += e.s;
  s.entries = vault.manifest.e.size();
  s.created_at = static_cast<std::int64_t>(vault.header.created_at);
  s.m_cost = vault.header.m_cost;
  s.t_cost = vault.header.t_cost;
  s.p_cost = vault.header.p_cost;
  return s;
}

// The file stays open and locked; only drop_vault or the destructor releases it.
void close_vault(Vault& vault) {
  vault.data_key.wipe();
  vault.index_key.wipe();
  if (vault.file) (void)vault.file->flush();
}

// Taken by value, so the caller's Vault is moved in. After reset the destructor sees a null file
// and does not run close_vault a second time.
void drop_vault(Vault vault) {
  close_vault(vault);
  vault.file.reset();
}

}  // namespace vyre
