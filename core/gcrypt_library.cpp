#ifdef _WIN32

#include "core/gcrypt_library.hpp"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vyre {

void ensure_gcrypt_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libgcrypt keeps its own allocator (which refuses a request for 0 bytes), and none of its
    // generators is ever asked for a byte: random bytes come from the system generator
    // (system_random_win32). Its "system" type makes the poll it runs on every cipher and hash
    // handle opened nothing at all; the default one takes a process-wide lock for it. Only
    // heeded before anything else.
    gcry_control(GCRYCTL_SET_PREFERRED_RNG_TYPE, GCRY_RNG_TYPE_SYSTEM);
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      std::fprintf(stderr, "vyrestone: libgcrypt %s or later is needed, %s was loaded\n", GCRYPT_VERSION,
                   gcry_check_version(nullptr));
      std::abort();
    }
    // Key material lives in our own wiping holders (SecretArray, WipedText), never in memory
    // libgcrypt hands out, so its locked pool would protect nothing and only limit sizes.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace vyre

#endif
