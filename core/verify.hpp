// Verification of an open volume: every chunk of every file decrypted and the chunk lengths
// checked against the recorded size. Reads only; needs the caller's exclusive use of the Vault
// for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/vault.hpp"

namespace vyre {

struct VerifyReport {
  std::uint64_t files = 0;       // file entries (folders not counted)
  std::uint64_t chunks = 0;      // chunks decrypted or attempted; 0 in the quick form
  std::vector<std::string> bad;  // damaged files' paths, each once, in index order
  bool ok = true;                // bad is empty
};

// `full` false only counts the file entries. Never fails: a chunk that cannot be read or
// decrypted, or a file whose chunk lengths do not add up to its size, lands in `bad`.
VerifyReport verify_container(const Vault& vault, bool full);

}  // namespace vyre
