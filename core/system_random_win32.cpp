/*
 * Fills buffers from BCryptGenRandom with the system-preferred generator, in pieces its 32-bit
 * length can take, and turns a failing status into a message. random_bytes prints that message and
 * aborts.
 */
#ifdef _WIN32

#include "core/system_random_win32.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <type_traits>
#include <cstdio>
#include <cstdlib>

#include "core/random.hpp"

namespace vyre {

// Keeps SystemRandomCall in step with the real call's type, so the one-argument overload can pass
// BCryptGenRandom itself.
static_assert(std::is_same_v<decltype(&BCryptGenRandom), SystemRandomCall>);

std::expected<void, std::string> fill_from_system_generator(std::span<std::uint8_t> out) {
  return fill_from_system_generator(out, BCryptGenRandom);
}

std::expected<void, std::string> fill_from_system_generator(std::span<std::uint8_t> out,
                                                            SystemRandomCall generate) {
  // For example, a 3 GiB buffer goes out as three calls of 1 GiB each.
  constexpr std::size_t LARGEST_CALL = 0x40000000;  // within the call's 32-bit length
  while (!out.empty()) {
    const std::size_t piece = std::min(out.size(), LARGEST_CALL);
    const NTSTATUS status =
        generate(nullptr, out.data(), static_cast<ULONG>(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // The first failing status ends the fill. Pieces filled before it stay written but are not to
    // be used.
    if (!BCRYPT_SUCCESS(status)) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom failed with status 0x%08lx",
                    static_cast<unsigned long>(status));
      return std::unexpected(std::string(text));
    }
    // Only a successful piece advances the span, so the loop ends when every byte has been filled.
    out = out.subspan(piece);
  }
  return {};
}

void random_bytes(std::span<std::uint8_t> out) {
  if (auto filled = fill_from_system_generator(out); !filled) {
    // Going on with predictable keys or nonces would be worse than stopping.
    std::fprintf(stderr, "vyrestone: the system random generator failed: %s\n", filled.error().c_str());
    std::abort();
  }
}

}  // namespace vyre

#endif
