#include "core/verify.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/chunk_store.hpp"

namespace vyre {

namespace {

// Reading and decrypting overlap across a few threads (read_chunk is safe to run
// concurrently); the outcome of each chunk is kept by position, so the report is the same as
// one chunk after another.
constexpr unsigned kMaxWorkers = 4;
constexpr std::size_t kBatch = 4;  // consecutive chunks per grab, to keep reads in order

void check_chunks(const Vault& vault, const std::vector<const ChunkRef*>& refs,
                  std::vector<std::uint8_t>& ok) {
  const std::uint64_t slots = slot_count(vault.data_len);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::vector<std::uint8_t> buffer(CHUNK_SIZE);
    for (;;) {
      const std::size_t begin = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (begin >= refs.size()) return;
      const std::size_t end = std::min(refs.size(), begin + kBatch);
      for (std::size_t j = begin; j < end; ++j) {
        const ChunkRef& ref = *refs[j];
        // The index is authenticated, but a crafted or foreign one must still never make us
        // read outside this volume's data area or size a buffer from it.
        if (ref.l > CHUNK_SIZE || ref.i >= slots) continue;
        const std::span<std::uint8_t> dest(buffer.data(), ref.l);
        std::memset(dest.data(), 0, dest.size());
        ok[j] = read_chunk(vault, ref, dest).has_value() ? 1 : 0;
      }
    }
  };

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers =
      std::min<std::size_t>({cores, kMaxWorkers, (refs.size() + kBatch - 1) / kBatch});
  const std::size_t helpers = workers > 1 ? workers - 1 : 0;
  std::vector<std::jthread> threads;
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the calling thread still does all that is left
    }
  }
  work();
}  // jthreads join here

}  // namespace

VerifyReport verify_container(const Vault& vault, bool full) {
  VerifyReport report;
  std::vector<const ChunkRef*> refs;
  for (const Entry& entry : vault.manifest.e) {
    if (entry.d) continue;
    ++report.files;
    if (full)
      for (const ChunkRef& ref : entry.c) refs.push_back(&ref);
  }
  if (!full) return report;

  std::vector<std::uint8_t> ok(refs.size(), 0);
  check_chunks(vault, refs, ok);
  report.chunks = refs.size();

  auto mark_bad = [&](const std::string& path) {
    if (std::find(report.bad.begin(), report.bad.end(), path) == report.bad.end())
      report.bad.push_back(path);
  };
  std::size_t j = 0;
  for (const Entry& entry : vault.manifest.e) {
    if (entry.d) continue;
    std::uint64_t total = 0;
    bool damaged = false;
    for (const ChunkRef& ref : entry.c) {
      if (ok[j++]) {
        total += ref.l;
      } else {
        damaged = true;
      }
    }
    if (damaged || total != entry.s) mark_bad(entry.p);
  }
  report.ok = report.bad.empty();
  return report;
}

}  // namespace vyre
