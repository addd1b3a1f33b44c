#ifdef _WIN32

#include "core/gcrypt_library.hpp"

#include <gcrypt.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/gcrypt_helper_threads.hpp"

namespace vyre {
namespace {

// libgcrypt's blocks, each behind a head telling its size and where it came from; 16 bytes, so
// the C heap's alignment holds for what follows.
struct BlockHead {
  std::size_t size;
  std::size_t mapped;  // from VirtualAlloc, not the C heap
};
static_assert(sizeof(BlockHead) == 16);

// Only Argon2's memory is this large. libgcrypt zeroes it in one pass on the calling thread, and
// each first touch of a page is a page fault: for the product's 64 MiB that serial pass cost
// more than the hashing on four lanes. Its pages are therefore first touched by several threads
// at once.
constexpr std::size_t FAULTED_IN_PARALLEL_FROM = std::size_t{8} << 20;
constexpr std::size_t PAGE = 4096;

void touch_pages(std::uint8_t* start, std::size_t length) {
  for (std::size_t at = 0; at < length; at += PAGE) static_cast<volatile std::uint8_t*>(start)[at] = 0;
}

struct PageRange {
  std::uint8_t* start;
  std::size_t length;
};

void touch_range(void* range) {
  const auto* pages = static_cast<const PageRange*>(range);
  touch_pages(pages->start, pages->length);
}

// On the threads lent to the derivation under way on this thread: starting threads of its own
// would cost more than the faults they share.
void touch_on_helpers(GcryptHelperThreads& helpers, std::uint8_t* start, std::size_t length) {
  constexpr std::size_t kMostParts = 16;
  const std::size_t parts = std::clamp<std::size_t>(helpers.workers(), 1, kMostParts);
  const std::size_t part = (length / parts + PAGE - 1) / PAGE * PAGE;
  std::array<PageRange, kMostParts> ranges{};
  for (std::size_t k = 0, from = 0; k < parts && from < length; ++k, from += part) {
    ranges[k] = {start + from, std::min(part, length - from)};
    if (!helpers.run(touch_range, &ranges[k])) touch_range(&ranges[k]);
  }
  helpers.wait_all();
}

// Never throws: it runs inside libgcrypt's allocation, and where no thread can be started the
// calling one touches that part itself.
void touch_in_parallel(std::uint8_t* start, std::size_t length) {
  if (GcryptHelperThreads* helpers = GcryptHelperThreads::of_this_thread()) {
    touch_on_helpers(*helpers, start, length);
    return;
  }
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts =
      std::clamp<std::size_t>(length / FAULTED_IN_PARALLEL_FROM, 1, std::min<std::size_t>(cores, 8));
  const std::size_t part = (length / parts + PAGE - 1) / PAGE * PAGE;
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(parts);
  } catch (const std::bad_alloc&) {
    touch_pages(start, length);
    return;
  }
  for (std::size_t from = part; from < length; from += part) {
    const std::size_t size = std::min(part, length - from);
    try {
      helpers.emplace_back(touch_pages, start + from, size);
    } catch (const std::system_error&) {
      touch_pages(start + from, size);
    }
  }
  touch_pages(start, std::min(part, length));
  for (auto& helper : helpers) helper.join();
}

void* allocate(std::size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHead) - PAGE) return nullptr;
  const std::size_t total = size + sizeof(BlockHead);
  const bool mapped = size >= FAULTED_IN_PARALLEL_FROM;
  void* base = mapped ? ::VirtualAlloc(nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) : std::malloc(total);
  if (base == nullptr) return nullptr;
  if (mapped) touch_in_parallel(static_cast<std::uint8_t*>(base), total);
  new (base) BlockHead{size, mapped ? 1u : 0u};
  return static_cast<std::uint8_t*>(base) + sizeof(BlockHead);
}

BlockHead* head_of(void* block) {
  return reinterpret_cast<BlockHead*>(static_cast<std::uint8_t*>(block) - sizeof(BlockHead));
}

void release(void* block) {
  if (block == nullptr) return;
  BlockHead* head = head_of(block);
  if (head->mapped)
    ::VirtualFree(head, 0, MEM_RELEASE);
  else
    std::free(head);
}

void* reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  void* moved = allocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(head_of(block)->size, size));
  release(block);
  return moved;
}

// The secure memory pool is off (below): no block is one of its.
int never_secure(const void*) { return 0; }

}  // namespace

void ensure_gcrypt_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The DRBG (SP 800-90A, what libgcrypt runs in FIPS mode), seeded from the system's entropy
    // and reseeded on its own schedule. The default generator instead polls a dozen system
    // statistics on every random request and on every cipher, MAC and hash handle opened: with
    // a nonce and a cipher handle per 128 KiB chunk that poll cost more than the encryption
    // itself. Only heeded before the generator first runs, hence before anything else.
    gcry_control(GCRYCTL_SET_PREFERRED_RNG_TYPE, GCRY_RNG_TYPE_FIPS);
    gcry_set_allocation_handler(allocate, allocate, never_secure, reallocate, release);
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
