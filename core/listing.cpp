/*
 * Lists one folder of the entry list. The folder path is normalised and, unless it is the root,
 * must name an existing folder entry. Direct children are then picked by path prefix, sorted, and
 * turned into rows. The Vault overload passes the open manifest's entries. folder_stats instead
 * counts every entry below a raw-trimmed prefix.
 */
#include "core/listing.hpp"

#include <algorithm>

#include "core/vault.hpp"
#include "core/vault_path.hpp"

namespace vyre {

std::expected<std::vector<DirItem>, VaultError> list_directory(std::span<const Entry> entries,
                                                               std::string_view folder) {
  auto normal = normalize_path(folder);
  if (!normal) return std::unexpected(std::move(normal.error()));
  std::string prefix;
  if (!normal->empty()) {
    // A linear search by exact path; the root, which normalises to "", skips this check.
    auto found = std::ranges::find(entries, *normal, &Entry::p);
    if (found == entries.end()) return std::unexpected(VaultError::not_found(*normal));
    if (!found->d) return std::unexpected(VaultError::invalid_path("不是目录"));
    // The trailing slash keeps folder "a" from matching "ab/x".
    prefix = *normal + '/';
  }

  // Pick the children first and lower-case each name once; rows are built only in their
  // final order, so nothing is moved around while sorting.
  struct Child {
    const Entry* entry;
    std::string_view name;
    std::string key;
  };
  std::vector<Child> children;
  children.reserve(entries.size());
  for (const Entry& entry : entries) {
    if (!entry.p.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(entry.p).substr(prefix.size());
    // For folder "docs", "docs/x.txt" leaves "x.txt" and is kept, while "docs/sub/y" leaves
    // "sub/y" and is skipped as a grandchild.
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    children.push_back(Child{&entry, rest, lowercase_full(rest)});
  }
  // Returning a's d when the flags differ puts folders first. The stable sort keeps entry order
  // among equal lower-cased names.
  std::ranges::stable_sort(children, [](const Child& a, const Child& b) {
    if (a.entry->d != b.entry->d) return a.entry->d;
    return a.key < b.key;
  });

  std::vector<DirItem> rows;
  rows.reserve(children.size());
  for (const Child& child : children) {
    const Entry& entry = *child.entry;
    rows.push_back(DirItem{std::string(child.name), entry.p, entry.d, entry.d ? 0 : entry.s, entry.mt});
  }
  return rows;
}

std::expected<std::vector<DirItem>, VaultError> list_directory(const Vault& vault,
                                                               std::string_view folder) {
  return list_directory(std::span<const Entry>(vault.manifest.e), folder);
}

std::pair<std::uint64_t, std::uint64_t> folder_stats(std::span<const Entry> entries,
                                                     std::string_view folder) {
  // "//a/b/" trims to "a/b" with prefix "a/b/". An empty or all-slash folder leaves the prefix
  // empty, so every entry counts. Folders add to the count but not to the bytes.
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
