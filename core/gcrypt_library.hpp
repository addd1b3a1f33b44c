// libgcrypt's one-time set-up for the Windows forms of the crypto seam. Safe from any thread:
// the first caller initialises, the others wait for it.
#pragma once
#ifdef _WIN32

namespace vyre {

// Checks the loaded libgcrypt is at least the one we were built against and finishes its
// initialisation. A library that is missing or too old stops the process: going on without
// the primitives the vault is built from is not an option.
void ensure_gcrypt_ready();

}  // namespace vyre

#endif
