/*
 * Turns raw paths into their one stored form and compares paths without regard to case.
 * normalize_path splits on either slash, drops empty and "." parts, and runs check_part on each
 * part that remains. lowercase_full backs path_exists_ci and CaseFoldedPaths, and
 * validate_manifest_paths runs normalize_path over a loaded index.
 */
#include "core/vault_path.hpp"

#include <algorithm>
#include <string>

#include "core/unicode_text.hpp"

namespace vyre {
namespace {

constexpr std::string_view refused_chars = "<>:\"|?*";

std::unexpected<VaultError> invalid(std::string detail) {
  return std::unexpected(VaultError::invalid_path(std::move(detail)));
}

// The stem runs to the first '.', or is the whole part when there is none. "com1.tar.gz" gives
// "COM1", which is reserved, while "com10" is not.
bool is_reserved_stem(std::string_view part) {
  std::string stem(part.substr(0, part.find('.')));
  for (char& ch : stem) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return std::ranges::find(reserved_device_names, std::string_view(stem)) !=
         reserved_device_names.end();
}

// Checks one part in the order the rules are stated; the first failing rule names the part.
std::expected<void, VaultError> check_part(std::string_view part) {
  if (part == "..") return invalid("路径不允许包含 ..");
  if (part.size() > MAX_NAME_BYTES) return invalid("单个名称过长");
  for (unsigned char ch : part) {
    // Every byte of a multi-byte UTF-8 character is >= 0x80, so a byte test suffices.
    if (ch < 0x20 || refused_chars.find(static_cast<char>(ch)) != std::string_view::npos) {
      return invalid("名称含非法字符：" + std::string(part));
    }
  }
  // Needs a non-empty part; normalize_path skips empty parts before calling check_part.
  if (part.back() == '.' || part.back() == ' ') return invalid("名称不能以点或空格结尾");
  if (is_reserved_stem(part)) return invalid(std::string(part) + " 是系统保留名称");
  return {};
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

}  // namespace

std::expected<std::string, VaultError> normalize_path(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return invalid("路径含空字符");
  std::string out;
  out.reserve(raw.size());
  std::size_t start = 0;
  // The <= lets the text after the last separator, or an empty raw, form a final part; start then
  // passes raw.size() and the loop ends. For example, "a//./b\c/" gives "a/b/c", and "/" gives the
  // root "".
  while (start <= raw.size()) {
    std::size_t end = raw.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (auto ok = check_part(part); !ok) return std::unexpected(std::move(ok.error()));
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

std::string lowercase_full(std::string_view text) {
  // For ASCII text the full mapping only lowers A-Z, so this path skips unicode_lowercase.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  return unicode_lowercase(text);
}

// Lower-cases every entry on each call; CaseFoldedPaths serves repeated probes.
bool path_exists_ci(std::span<const Entry> entries, std::string_view path) {
  const std::string wanted = lowercase_full(path);
  return std::ranges::any_of(entries,
                             [&](const Entry& entry) { return lowercase_full(entry.p) == wanted; });
}

std::string_view parent_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // For example, "a/b/c" gives "a/b", and "a" gives the root.
  if (slash == std::string_view::npos || slash == 0) return {};
  return path.substr(0, slash);
}

std::expected<void, VaultError> validate_manifest_paths(const Manifest& manifest) {
  for (const Entry& entry : manifest.e) {
    auto normal = normalize_path(entry.p);
    // A stored path must come through normalisation unchanged. "a//b" normalises to "a/b" and is
    // refused, and so is the root "".
    if (!normal || normal->empty() || *normal != entry.p) {
      return std::unexpected(VaultError::format("索引含非法路径：" + entry.p));
    }
  }
  return {};
}

CaseFoldedPaths::CaseFoldedPaths(std::span<const Entry> entries) {
  folded_.reserve(entries.size() * 2 + 16);
  for (const Entry& entry : entries) folded_.insert(lowercase_full(entry.p));
}

bool CaseFoldedPaths::contains(std::string_view path) const {
  return folded_.contains(lowercase_full(path));
}

// A path that is already present once lower-cased is kept only once by the set.
void CaseFoldedPaths::add(std::string_view path) { folded_.insert(lowercase_full(path)); }

}  // namespace vyre
