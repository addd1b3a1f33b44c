/*
 * Reads the first bytes of one vault file for preview. The listed size comes from the parent
 * folder's listing and the bytes from the file's manifest entry, chunk by chunk until the budget
 * is met. classify_preview then turns them into the result.
 */
#include "core/preview.hpp"

#include <algorithm>
#include <vector>

#include "core/chunk_store.hpp"
#include "core/listing.hpp"
#include "core/vault.hpp"
#include "core/vault_path.hpp"

namespace vyre {

std::expected<PreviewResult, VaultError> read_preview(const Vault& vault, std::string_view path,
                                                      std::uint64_t max_bytes) {
  const std::size_t slash = path.rfind('/');
  // A path without a slash lists the root: "a.txt" gives an empty parent.
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  auto rows = list_directory(vault, parent);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::uint64_t size = 0;
  // When no row matches, size stays 0, and classify_preview then never marks the result truncated.
  if (auto row = std::ranges::find(*rows, path, &DirItem::path); row != rows->end()) size = row->size;

  std::optional<std::string> extension;
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos) {
    extension = lowercase_full(path.substr(dot + 1));
  }
  const std::uint64_t budget = preview_budget(max_bytes);

  auto normal = normalize_path(path);
  if (!normal) return std::unexpected(std::move(normal.error()));
  const auto& entries = vault.manifest.e;
  auto found = std::ranges::find(entries, *normal, &Entry::p);
  if (found == entries.end()) return std::unexpected(VaultError::not_found(*normal));
  if (found->d) return std::unexpected(VaultError::invalid_path("目标是目录"));

  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> piece(CHUNK_SIZE);
  std::uint64_t file_bytes = 0;
  // The total of all chunk lengths is what tells whether the budget stopped the read before the
  // file's end.
  for (const ChunkRef& ref : found->c) file_bytes += ref.l;
  for (const ChunkRef& ref : found->c) {
    // The budget is checked before each chunk, so only whole chunks are read, and at most one of
    // them is partly kept.
    if (bytes.size() >= budget) break;
    // The length comes from the index and never sizes a buffer: read_chunk refuses one longer
    // than a chunk before reading anything.
    if (auto opened = read_chunk(vault, ref, piece); !opened) return std::unexpected(std::move(opened.error()));
    // Keeps only what still fits. With a budget of 1024 and 1000 bytes already held, a 4096-byte
    // chunk adds 24.
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(ref.l, budget - bytes.size()));
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  return classify_preview(bytes, extension, size, bytes.size() < file_bytes);
}

}  // namespace vyre
