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
    // The DRBG (SP 800-90A, what libgcrypt runs in FIPS mode), seeded from the system's entropy
    // and reseeded on its own schedule. The default generator instead polls a dozen system
    // statistics on every random request and on every cipher, MAC and hash handle opened: with
    // a nonce and a cipher handle per 128 KiB chunk that poll cost more than the encryption
    // itself. Only heeded before the generator first runs, hence before anything else.
    gcry_control(GCRYCTL_SET_PREFERRED_RNG_TYPE, GCRY_RNG_TYPE_FIPS);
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
