#include "core/listing.hpp"

#include <algorithm>
#include <numeric>

#include "core/vault.hpp"
#include "core/vault_path.hpp"

namespace vyre {

std::expected<std::vector<DirItem>, VaultError> list_directory(std::span<const Entry> entries,
                                                               std::string_view folder) {
  auto normal = normalize_path(folder);
  if (!normal) return std::unexpected(std::move(normal.error()));
  std::string prefix;
  if (!normal->empty()) {
    auto found = std::ranges::find(entries, *normal, &Entry::p);
    if (found == entries.end()) return std::unexpected(VaultError::not_found(*normal));
    if (!found->d) return std::unexpected(VaultError::invalid_path("不是目录"));
    prefix = *normal + '/';
  }

  std::vector<DirItem> rows;
  for (const Entry& entry : entries) {
    if (!entry.p.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(entry.p).substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    rows.push_back(DirItem{std::string(rest), entry.p, entry.d, entry.d ? 0 : entry.s, entry.mt});
  }

  // Lower-case every name once; the comparator only compares the prepared keys.
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const DirItem& row : rows) keys.push_back(lowercase_full(row.name));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    if (rows[a].dir != rows[b].dir) return rows[a].dir;
    return keys[a] < keys[b];
  });

  std::vector<DirItem> sorted;
  sorted.reserve(rows.size());
  for (std::size_t index : order) sorted.push_back(std::move(rows[index]));
  return sorted;
}

std::expected<std::vector<DirItem>, VaultError> list_directory(const Vault& vault,
                                                               std::string_view folder) {
  return list_directory(std::span<const Entry>(vault.manifest.e), folder);
}

std::pair<std::uint64_t, std::uint64_t> folder_stats(std::span<const Entry> entries,
                                                     std::string_view folder) {
  const std::size_t first = folder.find_first_not_of('/');
  std::string_view trimmed;
  if (first != std::string_view::npos) {
    trimmed = folder.substr(first, folder.find_last_not_of('/') - first + 1);
  }
  const std::string prefix = trimmed.empty() ? std::string() : std::string(trimmed) + '/';
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  for (const Entry& entry : entries) {
    if (!entry.p.starts_with(prefix)) continue;
    ++count;
    if (!entry.d) bytes += entry.s;
  }
  return {bytes, count};
}

}  // namespace vyre
