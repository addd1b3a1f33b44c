// Random bytes on Windows, the Windows form of core/random.hpp: straight from the system
// generator (BCryptGenRandom with the system-preferred generator, which Windows seeds and
// reseeds itself), as the Linux form takes them from OpenSSL's per-thread generator. Safe from
// any thread.
#pragma once
#ifdef _WIN32

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vyre {

// BCryptGenRandom's shape (algorithm, buffer, length, flags; an NTSTATUS back), so a test may
// give a call that fails in its place.
using SystemRandomCall = long (*)(void*, unsigned char*, unsigned long, unsigned long);

// Fills `out` from the system generator, or through `generate`, in pieces the call takes. An
// error names the system's status; the buffer is then not random and must not be used
// (random_bytes stops the process instead).
std::expected<void, std::string> fill_from_system_generator(std::span<std::uint8_t> out);
std::expected<void, std::string> fill_from_system_generator(std::span<std::uint8_t> out,
                                                            SystemRandomCall generate);

}  // namespace vyre

#endif
