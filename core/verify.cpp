#include "core/verify.hpp"

#include <algorithm>
#include <cstring>

#include "core/chunk_store.hpp"

namespace vyre {

VerifyReport verify_container(const Vault& vault, bool full) {
  VerifyReport report;
  const std::uint64_t slots = slot_count(vault.data_len);
  // One buffer for the whole run; each chunk gets a zeroed prefix of exactly its length.
  std::vector<std::uint8_t> buffer;
  if (full) buffer.resize(CHUNK_SIZE);

  auto mark_bad = [&](const std::string& path) {
    if (std::find(report.bad.begin(), report.bad.end(), path) == report.bad.end())
      report.bad.push_back(path);
  };

  for (const Entry& entry : vault.manifest.e) {
    if (entry.d) continue;
    ++report.files;
    if (!full) continue;

    std::uint64_t total = 0;
    for (const ChunkRef& ref : entry.c) {
      ++report.chunks;
      // The index is authenticated, but a crafted or foreign one must still never make us
      // read outside this volume's data area or size a buffer from it.
      if (ref.l > CHUNK_SIZE || ref.i >= slots) {
        mark_bad(entry.p);
        continue;
      }
      const std::span<std::uint8_t> dest(buffer.data(), ref.l);
      std::memset(dest.data(), 0, dest.size());
      if (read_chunk(vault, ref, dest)) {
        total += ref.l;
      } else {
        mark_bad(entry.p);
      }
    }
    if (total != entry.s) mark_bad(entry.p);
  }
  report.ok = report.bad.empty();
  return report;
}

}  // namespace vyre
