/*
 * Stores the encrypted index as two alternating fixed-size copies and reads back whichever is
 * newest and intact. A block holds a frame (magic, generation, body length, nonce), the
 * AES-GCM-sealed CBOR body with the volume id as associated data, and a SHA-256 digest over the
 * bytes before INDEX_DIGEST_OFFSET. save_index encodes the manifest under a bumped generation,
 * seals it, and writes it over the copy that is not live, between two flushes. read_index checks
 * both copies, and reload_index installs the winner. Both use one per-thread block buffer, and
 * plaintext bodies are wiped after use.
 */
#include "core/index_copies.hpp"

#include <algorithm>
#include <cstring>

#include "core/aes_gcm.hpp"
#include "core/byte_io.hpp"
#include "core/crypto.hpp"
#include "core/chunk_store.hpp"
#include "core/index_codec.hpp"
#include "core/vault.hpp"
#include "core/vault_path.hpp"

namespace vyre {
namespace {

void wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) secure_wipe(bytes.data(), bytes.size());
}

// The generation a copy claims in its frame, whether or not the rest of it is intact.
std::optional<std::uint64_t> claimed_generation(std::span<const std::uint8_t> frame) {
  // Only the first 12 bytes are needed: the magic at 0 and the generation at bytes 4 to 11. The
  // digest is not checked, so a torn or corrupt copy still reports its claim.
  if (frame.size() < 12 || load_u32_le(frame.data()) != INDEX_MAGIC) return std::nullopt;
  return load_u64_le(frame.data() + 4);
}

// One block buffer per thread, kept between reads and saves (a fresh 2 MiB buffer is a fresh
// mapping on Windows, and faulting it in cost more than reading the index). It holds only
// ciphertext and framing; a save fills it only after the last re-read of the index it may do.
IndexBlock& block_buffer_of_this_thread() {
  thread_local IndexBlock block;
  return block;
}

}  // namespace

// The nonce is the 8-byte little-endian prefix followed by the low 32 bits of the generation,
// big-endian. Generations 0x1_0000_0005 and 5 both end in 00 00 00 05.
std::array<std::uint8_t, 12> index_nonce(std::uint64_t index_nonce_prefix, std::uint64_t generation) {
  std::array<std::uint8_t, 12> nonce{};
  store_u64_le(nonce.data(), index_nonce_prefix);
  const auto low = static_cast<std::uint32_t>(generation);
  nonce[8] = static_cast<std::uint8_t>(low >> 24);
  nonce[9] = static_cast<std::uint8_t>(low >> 16);
  nonce[10] = static_cast<std::uint8_t>(low >> 8);
  nonce[11] = static_cast<std::uint8_t>(low);
  return nonce;
}

std::expected<std::vector<std::uint8_t>, std::string> seal_payload(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
    std::span<const std::uint8_t, 16> aad, std::span<const std::uint8_t> plaintext) {
  // The output is the ciphertext followed directly by the tag.
  std::vector<std::uint8_t> out(plaintext.size() + gcm::TAG_SIZE);
  if (!gcm::seal(key, nonce, aad, plaintext, out.data(),
                 std::span<std::uint8_t, gcm::TAG_SIZE>(out.data() + plaintext.size(), gcm::TAG_SIZE)))
    return std::unexpected("加密失败");
  return out;
}

VaultError index_encode_error(const std::string& encoder_error) {
  return VaultError::internal("索引序列化失败：" + encoder_error);
}

VaultResult<void> build_index_block(IndexBlock& block, std::span<const std::uint8_t> body,
                                    std::uint64_t generation, std::uint64_t index_nonce_prefix,
                                    const Key32& index_key, std::span<const std::uint8_t, 16> volume_id) {
  // An empty body is refused here, matching read_index, which skips a stored length below 1.
  if (body.empty() || body.size() > MAX_INDEX_BODY)
    return std::unexpected(VaultError::internal("索引长度非法"));
  const auto nonce = index_nonce(index_nonce_prefix, generation);
  // assign zero-fills the whole block, so the bytes past the tag are zeros and not whatever this
  // thread's buffer last held.
  block.assign(INDEX_BLOCK_SIZE, 0);
  // Seal straight into the block: no second copy of the body.
  if (!gcm::seal(index_key.span(), nonce, volume_id, body, block.data() + INDEX_BODY_OFFSET,
                 std::span<std::uint8_t, gcm::TAG_SIZE>(block.data() + INDEX_BODY_OFFSET + body.size(),
                                                        gcm::TAG_SIZE)))
    return std::unexpected(VaultError::internal("加密失败"));
  // The frame is filled in after sealing, and the digest is computed last so that it covers the
  // frame and the sealed body.
  store_u32_le(block.data(), INDEX_MAGIC);
  store_u64_le(block.data() + 4, generation);
  store_u32_le(block.data() + 12, static_cast<std::uint32_t>(body.size()));
  std::memcpy(block.data() + 16, nonce.data(), nonce.size());
  sha256({block.data(), INDEX_DIGEST_OFFSET}, std::span<std::uint8_t, SHA256_SIZE>(block.data() + INDEX_DIGEST_OFFSET, SHA256_SIZE));
  return {};
}

VaultResult<IndexBlock> build_index_block(std::span<const std::uint8_t> body, std::uint64_t generation,
                                          std::uint64_t index_nonce_prefix, const Key32& index_key,
                                          std::span<const std::uint8_t, 16> volume_id) {
  IndexBlock block;
  if (auto r = build_index_block(block, body, generation, index_nonce_prefix, index_key, volume_id); !r)
    return std::unexpected(r.error());
  return block;
}

std::optional<IndexRead> read_index(const File& file, std::uint64_t index_base,
                                    const Key32& index_key,
                                    std::span<const std::uint8_t, 16> volume_id) {
  std::optional<IndexRead> best;
  // claimed keeps each copy's generation claim even when that copy fails a later check. valid
  // marks only the copies that decrypted and parsed.
  std::array<std::optional<std::uint64_t>, 2> claimed{};
  std::array<bool, 2> valid{};
  IndexBlock& block = block_buffer_of_this_thread();
  block.resize(INDEX_BLOCK_SIZE);
  for (std::uint8_t copy = 0; copy < 2; ++copy) {
    const std::uint64_t at = index_base + copy * INDEX_BLOCK_SIZE;
    // The buffer is cleared before each read so nothing of the previous copy remains in it.
    std::fill(block.begin(), block.end(), 0);
    // A copy cut short at the end of the file may still carry a claim in its first 12 bytes, and
    // the floor computed below takes that claim into account.
    if (!read_exact_at(file, block, at)) {
      std::array<std::uint8_t, 12> frame{};
      if (read_exact_at(file, frame, at)) claimed[copy] = claimed_generation(frame);
      continue;
    }
    claimed[copy] = claimed_generation(block);
    if (!claimed[copy]) continue;

    Sha256Digest digest;
    sha256({block.data(), INDEX_DIGEST_OFFSET}, digest);
    // The digest is checked before decryption, so a torn block is rejected without opening it.
    if (!constant_time_equal(digest.data(), block.data() + INDEX_DIGEST_OFFSET, digest.size())) continue;
    const std::uint32_t length = load_u32_le(block.data() + 12);
    // The stored length is range-checked before it sizes the body and locates the tag.
    if (length < 1 || length > MAX_INDEX_BODY) continue;

    std::span<const std::uint8_t, 12> nonce(block.data() + 16, 12);
    std::vector<std::uint8_t> body(length);
    const bool opened = gcm::open(
        index_key.span(), nonce, volume_id, std::span(block.data() + INDEX_BODY_OFFSET, length),
        std::span<const std::uint8_t, gcm::TAG_SIZE>(block.data() + INDEX_BODY_OFFSET + length,
                                                     gcm::TAG_SIZE),
        body.data());
    std::optional<Manifest> manifest;
    if (opened) manifest = cbor_manifest_reader(body);
    wipe(body);
    if (!manifest) continue;
    valid[copy] = true;
    // The comparison is strict, so when both copies hold equal generations, copy 0 wins.
    if (!best || *claimed[copy] > best->generation)
      best = IndexRead{std::move(*manifest), *claimed[copy], copy, 0};
  }
  wipe(block);
  if (!best) return best;

  // Example with live 10. A valid other copy leaves the floor at 10. An invalid other copy
  // claiming 13, with TORN_SAVE_SPAN of at least 3, gives 13. No claim, a claim of 11, or a claim
  // more than TORN_SAVE_SPAN ahead gives 11.
  const std::uint8_t other = best->copy == 0 ? 1 : 0;
  const std::uint64_t live = best->generation;
  best->generation_floor = live;
  if (!valid[other] && live < UINT64_MAX) {
    best->generation_floor = live + 1;
    const std::uint64_t claim = claimed[other].value_or(0);
    if (claim > live + 1 && claim - live <= TORN_SAVE_SPAN) best->generation_floor = claim;
  }
  return best;
}

VaultResult<void> reload_index(Vault& vault) {
  auto found = read_index(*vault.file, vault.index_base, vault.index_key, vault.volume_id);
  // Neither copy passed every check.
  if (!found) return std::unexpected(VaultError::integrity("索引区损坏"));
  if (auto paths = validate_manifest_paths(found->manifest); !paths) return std::unexpected(paths.error());
  // The generation never goes back: every generation this session or a torn save may have
  // sealed with stays below the next one.
  const std::uint64_t floor = std::max({vault.manifest.g, found->generation, found->generation_floor});
  vault.manifest = std::move(found->manifest);
  vault.manifest.g = std::max(vault.manifest.g, floor);
  vault.live_copy = found->copy;
  // The slot map is rebuilt from the newly installed manifest.
  rebuild_slot_map(vault);
  return {};
}

VaultResult<void> save_index(Vault& vault) {
  Manifest& manifest = vault.manifest;
  // Unsaved in-memory changes are discarded by reloading the on-disk index. If that reload fails,
  // its error is returned instead of too_many_entries.
  if (manifest.e.size() > MAX_ENTRIES) {
    if (auto r = reload_index(vault); !r) return r;
    return std::unexpected(VaultError::too_many_entries());
  }
  if (manifest.g >= MAX_INDEX_GENERATION) return std::unexpected(VaultError::internal("索引代数已用尽"));
  const std::uint64_t previous = manifest.g;
  const std::uint64_t generation = previous + 1;
  // g is bumped before encoding so the body carries the generation it is sealed under.
  manifest.g = generation;

  auto body = encode_manifest(manifest);
  if (!body) return std::unexpected(index_encode_error(body.error()));
  if (body->size() > MAX_INDEX_BODY) {
    wipe(*body);
    // The generation is restored before the reload. reload_index keeps the larger of the in-memory
    // and on-disk values, so it never moves back.
    manifest.g = previous;
    if (auto r = reload_index(vault); !r) return r;
    return std::unexpected(VaultError::too_many_entries());
  }

  // The thread's buffer is filled only after any reload_index above, because read_index uses the
  // same buffer.
  IndexBlock& block = block_buffer_of_this_thread();
  auto built = build_index_block(block, *body, generation, vault.index_nonce_prefix_value(),
                                 vault.index_key, vault.volume_id);
  wipe(*body);
  if (!built) return std::unexpected(built.error());

  // The chunks this index names must be on disk before the index that names them.
  if (auto r = vault.file->flush(); !r) return std::unexpected(VaultError::from_io(r.error()));
  // The block overwrites the non-live copy. live_copy changes only after the second flush, so a
  // failure before then leaves the old copy as the newest valid one.
  const std::uint8_t target = vault.live_copy == 0 ? 1 : 0;
  if (auto r = write_all_at(*vault.file, block, vault.index_base + target * INDEX_BLOCK_SIZE); !r)
    return std::unexpected(VaultError::from_io(r.error()));
  if (auto r = vault.file->flush(); !r) return std::unexpected(VaultError::from_io(r.error()));
  vault.live_copy = target;
  return {};
}

}  // namespace vyre
