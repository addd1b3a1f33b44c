/*
 * Parses semantic version text into SemVer and orders two versions by precedence. parse_semver
 * peels the text from the outside in: an optional leading v, then everything after the first '+'
 * (checked and discarded), then the pre-release after the first '-'. What remains must be exactly
 * three dot-separated numbers. The anonymous helpers serve both functions; all_digits also tells
 * compare_semver which identifiers count as numbers.
 */
#include "app/commands/semver.hpp"

#include <charconv>

namespace vyre {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Rejects leading zeros ("01") but keeps a lone "0". from_chars reports out of range above the
  // uint64 maximum, so "18446744073709551616" gives nothing rather than wrapping.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Always yields at least one part and keeps empty ones: "1..2" gives "1", "", "2". The callers
// then reject an empty part as an invalid number or identifier.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // The build part is cut off before '-' is searched for, so "1.2.3+a-b" has no pre-release. A
  // later '-' stays inside the pre-release: "1.2.3-rc-1" gives the one identifier "rc-1".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!valid_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      if (!valid_identifier(part)) return std::nullopt;
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      v.pre_release.emplace_back(part);
    }
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // When either side has no pre-release, comparing the emptiness flags ranks the release higher.
  // 1.0.0 against 1.0.0-rc.1 is true against false, so greater; two releases compare equal.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();  // the release ranks above
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (x.size() != y.size()) return x.size() <=> y.size();  // no leading zeros: longer is larger
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // After an equal common prefix, the longer list ranks higher, so "alpha" is below "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vyre
