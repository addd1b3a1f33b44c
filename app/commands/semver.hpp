// Semantic versions (major.minor.patch, optional pre-release and build parts) and their
// precedence, for deciding whether an offered release is newer than the running program.
// Thread-safety: plain values and pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyre {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// Parses "1.2.3", "1.2.3-beta.2", "1.2.3+build.5"; a leading "v" is accepted. Nothing for
// anything else (leading zeros, missing parts, empty identifiers).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numeric parts, then a pre-release ranks below its release, identifiers compared
// numerically when both are numbers, else bytewise, numbers below words, shorter lists first.
// Build metadata is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vyre
