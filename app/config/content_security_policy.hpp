// The page's content security policy. Pure functions over constant data: safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vyre {

// The page reaches the back end through the shell's own bridge, never the network, so
// connect-src names only the page's origin; the page starts no workers, whose requests an
// engine may not hand to the shell; scripts need the build-time hashes appended.
inline constexpr std::string_view CSP_BASE_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self'; worker-src 'none'; script-src 'self'";

// The full policy: the base policy with each hash source (e.g. 'sha256-…') appended to
// script-src, separated by single blanks. No `unsafe-eval`, ever.
inline std::string content_security_policy(std::span<const std::string> script_hash_sources) {
  std::string policy{CSP_BASE_POLICY};
  for (const auto& hash : script_hash_sources) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

}  // namespace vyre
