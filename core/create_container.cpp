/*
 * Creates a new vault file from a request. It checks the sizes and lays out the metadata area, the
 * data area rounded down to whole slots, and an optional hidden reserve. It then fills the
 * metadata with random bytes and wraps a random volume key under a key derived from the password.
 * The index copies are written before the two header copies and a flush. A guard removes the new
 * file unless every step succeeds.
 */
#include "core/create_container.hpp"

#include <chrono>
#include <cstring>

#include "core/byte_io.hpp"
#include "core/chunk_store.hpp"
#include "core/index_copies.hpp"
#include "core/platform/delete_protection.hpp"
#include "core/platform/host_text.hpp"
#include "core/random.hpp"
#include "core/unicode_text.hpp"

namespace vyre {
namespace {

// One mebibyte; every size in the request is counted in these units.
constexpr std::uint64_t MIB = 1u << 20;

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    // If a code point comes back, the bytes consumed from start are copied unchanged. A negative
    // result puts U+FFFD in their place.
    const std::int32_t c = next_code_point(s, i);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(in.substr(start, i - start));
  }
  return out;
}

// Removes Unicode white space from both ends.
std::string trim_unicode(std::string_view text) {
  // The text is repaired first, so stepping backwards from the end only ever meets well-formed
  // sequences.
  const std::string in = valid_utf8(text);
  const std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  // Stopping at begin keeps the two trims from crossing when the whole text is white space.
  while (end > begin) {
    std::size_t prev = end;
    if (!is_white_space(previous_code_point(s, prev))) break;
    end = prev;
  }
  return in.substr(begin, end - begin);
}

std::string display_name(std::string_view name, const std::filesystem::path& path) {
  std::string trimmed = trim_unicode(name);
  if (!trimmed.empty()) return trimmed;
  const std::optional<std::string> name_text = host_file_name(path);
  if (!name_text) return default_vault_name();
  const std::string& file_name = *name_text;
  // Cut at the last '.', unless that dot is the first character (".vyre" stays whole).
  const auto dot = file_name.rfind('.');
  // "notes.vyre" gives "notes", "a.b.c" gives "a.b", and ".vyre" or a name without a dot is kept
  // whole.
  const std::string stem = dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  return valid_utf8(stem);
}

// The guard is built only after create_new succeeded, so a file that already existed is never
// removed. It is declared before the File and the Vault, so those are destroyed first and the file
// is closed before the removal.
struct CreatedFile {
  FileSystem& fs;
  std::filesystem::path path;
  bool keep = false;
  // A creation that failed part-way leaves no half-made vault behind: the file is ours (it
  // was created new), so removing it loses nothing and lets the user try the path again.
  ~CreatedFile() {
    if (!keep) (void)fs.remove(path);
  }
};

}  // namespace

std::string default_vault_name() { return "新建保险库"; }

VaultResult<Vault> create_container(const CreateRequest& request) {
  FileSystem& fs = request.fs ? *request.fs : native_file_system();
  if (request.password.empty()) return std::unexpected(VaultError::unsupported("口令不能为空"));
  // These checks keep the MiB-to-byte multiplications and the reserve-plus-slack sum from
  // overflowing 64 bits.
  if (request.size_mb > UINT64_MAX / MIB || request.reserve_mb > UINT64_MAX / MIB ||
      request.reserve_mb * MIB > UINT64_MAX - MIN_CREATE_SLACK)
    return std::unexpected(VaultError::unsupported("容器太大"));
  const std::uint64_t total = request.size_mb * MIB;
  const std::uint64_t reserve = request.reserve_mb * MIB;
  if (total < reserve + MIN_CREATE_SLACK)
    return std::unexpected(VaultError::unsupported(
        "容器太小：至少需要 " + std::to_string((reserve + MIN_CREATE_SLACK) / MIB + 1) + " MB"));
  if (total - reserve - METADATA_SIZE < MIN_DATA_SLOTS * SLOT_SIZE)
    return std::unexpected(VaultError::unsupported("外层容量过小"));
  if (fs.exists(request.path)) return std::unexpected(VaultError::exists(display_path(request.path)));

  // Rounded down to whole slots: 1048576 bytes left hold 7 slots of 131088, so data_len is 917616.
  // The remainder is left out of the file, since volume_end stops at the reserve's end.
  const std::uint64_t data_len = (total - reserve - METADATA_SIZE) / SLOT_SIZE * SLOT_SIZE;
  const std::uint64_t hidden_offset = METADATA_SIZE + data_len;
  const std::uint64_t volume_end = reserve + hidden_offset;
  const std::uint32_t flags = reserve != 0 ? FLAG_HIDDEN_RESERVE : 0;

  auto created = fs.create_new(request.path);
  if (!created) return std::unexpected(VaultError::from_io(created.error()));
  CreatedFile guard{fs, request.path};
  std::unique_ptr<File> file = std::move(*created);
  auto io_fail = [](const IoError& e) { return std::unexpected(VaultError::from_io(e)); };

  // The file is sized to its full length up front.
  if (auto r = file->set_length(volume_end); !r) return io_fail(r.error());
  {
    // Any byte of the metadata area that is not written later stays random rather than zero.
    std::vector<std::uint8_t> noise(METADATA_SIZE);
    random_bytes(noise);
    if (auto r = write_all_at(*file, noise, 0); !r) return io_fail(r.error());
  }

  Header h;
  h.volume_id = random_array<16>();
  h.kdf_salt = random_array<32>();
  h.wrap_nonce = random_array<12>();
  Key32 volume_key;
  random_bytes(volume_key.span());

  auto kek = derive_kek(request.password, request.keyfile_digest, h.kdf_salt, request.kdf);
  if (!kek) return std::unexpected(kek.error());
  // The flags are set before wrapping because key_wrap_aad binds them to the wrapped key.
  h.flags = flags;
  auto wrapped = wrap_volume_key(*kek, h.wrap_nonce, key_wrap_aad(h.volume_id, h.flags), volume_key);
  if (!wrapped) return std::unexpected(VaultError::internal(wrapped.error()));
  h.wrapped_key = *wrapped;
  auto check = compute_key_check(volume_key);
  if (!check) return std::unexpected(VaultError::internal(check.error()));
  h.key_check = *check;
  h.spare_random = random_u64();
  h.index_nonce_prefix = random_u64();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Stored in seconds; a clock before the epoch gives 0.
  h.created_at = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) / 1000 : 0;
  h.m_cost = request.kdf.m_cost;
  h.t_cost = request.kdf.t_cost;
  h.p_cost = request.kdf.p_cost;
  h.write_counter = 1;
  h.data_offset = METADATA_SIZE;
  h.data_len = data_len;
  h.volume_end = volume_end;
  h.hidden_offset = hidden_offset;

  const HeaderBytes bytes = encode_header(h);

  // Both subkeys come from the volume key and the volume id, so they are distinct for each volume.
  auto data_key = derive_subkey(volume_key, DATA_KEY_LABEL, h.volume_id);
  if (!data_key) return std::unexpected(VaultError::internal(data_key.error()));
  auto index_key = derive_subkey(volume_key, INDEX_KEY_LABEL, h.volume_id);
  if (!index_key) return std::unexpected(VaultError::internal(index_key.error()));

  Vault vault;
  vault.path = request.path;
  vault.file = std::move(file);
  vault.header = h;
  vault.header_base = 0;
  vault.index_base = INDEX_AREA_OFFSET;
  vault.data_offset = h.data_offset;
  vault.data_len = h.data_len;
  vault.data_key = std::move(*data_key);
  vault.index_key = std::move(*index_key);
  vault.volume_id = h.volume_id;
  // Taken from the encoded header bytes, so the vault uses the prefix exactly as stored.
  std::memcpy(vault.index_nonce_prefix.data(), bytes.data() + 180, 8);
  vault.slot_cursor = 0;
  vault.is_hidden = false;
  vault.header_copy = 1;
  vault.live_copy = 1;
  vault.manifest = Manifest{0, display_name(request.name, request.path), {}};
  // With an empty manifest this marks no slot and leaves the cursor at slot 0.
  rebuild_slot_map(vault);

  // Both index copies are on disk before the header that makes the file a vault: a power cut
  // part-way leaves random bytes where the header goes, never a header without an index.
  if (auto r = save_index(vault); !r) return std::unexpected(r.error());
  if (auto r = save_index(vault); !r) return std::unexpected(r.error());
  // The header goes in twice, at offset 0 and again right after the first copy.
  if (auto r = write_all_at(*vault.file, bytes, 0); !r) return io_fail(r.error());
  if (auto r = write_all_at(*vault.file, bytes, HEADER_SIZE); !r) return io_fail(r.error());
  (void)vault.file->try_lock_exclusive();
  // A failed flush still returns before keep is set, so the file is removed.
  if (auto r = vault.file->flush(); !r) return io_fail(r.error());
  guard.keep = true;
  protect_from_delete(request.path);
  return vault;
}

}  // namespace vyre
