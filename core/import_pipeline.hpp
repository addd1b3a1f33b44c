// The import pipeline of one host file: the calling thread reads and seals CHUNK_SIZE pieces
// into slot images; one writer thread, started and joined inside, writes them to their planned
// slots. The two are joined by a bounded channel that carries IMPORT_BATCH images at a time, so
// memory stays bounded for a file of any size and the threads meet once per batch. A file of
// one batch is sealed and written on the calling thread alone. Needs exclusive use of the Vault
// for the run; never flushes (the index save does).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/bounded_channel.hpp"
#include "core/chunk_store.hpp"
#include "core/manifest.hpp"
#include "core/platform/file.hpp"
#include "core/vault_error.hpp"

namespace vyre {

struct Vault;

// Slot images queued between sealing and writing: 32 x 128 KiB, about 4 MiB.
inline constexpr std::size_t IMPORT_QUEUE_CAPACITY = 32;
// Slot images handed from the reader to the writer at once.
inline constexpr std::size_t IMPORT_BATCH = 8;

// Up to IMPORT_BATCH sealed images, image k meant for slots[k].
struct SlotBatch {
  std::size_t count = 0;
  std::array<std::uint32_t, IMPORT_BATCH> slots{};
  std::unique_ptr<std::array<SlotImage, IMPORT_BATCH>> images;
};

// Seals `source` piece by piece into `planned_slots` (piece k to slot k). On success `chunks`
// holds one ChunkRef per piece and `bytes_read` their total. On failure `chunks` holds the
// pieces already handed to the writer, which the caller wipes. More data than the planned
// slots hold is Integrity "来源文件在导入过程中被修改". A write error (a full disk) is
// returned as such, also when it stopped the writer before the reader was done.
VaultResult<void> encrypt_file_chunks(const Vault& vault, const File& source,
                                      std::span<const std::uint32_t> planned_slots,
                                      std::vector<ChunkRef>& chunks, std::uint64_t& bytes_read);

// The writer thread's body: writes each received image to its slot; stops at the first error.
// Written batches go back through `recycle` so the reader can reuse their buffers.
VaultResult<void> disk_writer(BoundedChannel<SlotBatch>& channel, File& file, std::uint64_t data_offset,
                              const std::function<void(SlotBatch)>& recycle);

}  // namespace vyre
