#include "core/import_pipeline.hpp"

#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/vault.hpp"

namespace vyre {
namespace {

// Batch buffers outlive one file on the reading thread, so importing many small files does not
// allocate fresh slot images each time. A few are kept; the rest are freed after the run.
using BatchImages = std::unique_ptr<std::array<SlotImage, IMPORT_BATCH>>;
constexpr std::size_t KEPT_BATCHES = 2;
thread_local std::vector<BatchImages> spare_batches;

// The buffers of one run: taken by the reader, given back by the writer once written.
class BatchPool {
 public:
  BatchPool() {
    while (!spare_batches.empty() && free_.size() < KEPT_BATCHES) {
      free_.push_back(std::move(spare_batches.back()));
      spare_batches.pop_back();
    }
  }
  ~BatchPool() {
    std::lock_guard lock(mutex_);
    while (!free_.empty() && spare_batches.size() < KEPT_BATCHES) {
      spare_batches.push_back(std::move(free_.back()));
      free_.pop_back();
    }
  }

  // An empty batch. Its images are not cleared: sealing writes every byte of an image.
  SlotBatch take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        SlotBatch batch{.images = std::move(free_.back())};
        free_.pop_back();
        return batch;
      }
    }
    return SlotBatch{.images = std::make_unique_for_overwrite<std::array<SlotImage, IMPORT_BATCH>>()};
  }

  void give_back(SlotBatch batch) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(batch.images));
  }

 private:
  std::mutex mutex_;
  std::vector<BatchImages> free_;
};

// Writes batches to their slots. Runs of consecutive slots are handed to the kernel's
// write-back as they fill, so the flush that commits the file overlaps with sealing instead of
// starting only at the end.
class SlotWriter {
 public:
  SlotWriter(File& file, std::uint64_t data_offset) : file_(file), data_offset_(data_offset) {}

  // Stops at the first slot that cannot be written.
  VaultResult<void> write(const SlotBatch& batch) {
    for (std::size_t k = 0; k < batch.count; ++k) {
      const std::uint32_t slot = batch.slots[k];
      if (auto written = write_slot(file_, data_offset_, slot, (*batch.images)[k]); !written) return written;
      const std::uint64_t offset = slot_offset(data_offset_, slot);
      if (run_length_ != 0 && offset != run_start_ + run_length_) {
        file_.start_writeback(run_start_, run_length_);
        run_length_ = 0;
      }
      if (run_length_ == 0) run_start_ = offset;
      run_length_ += SLOT_SIZE;
      if (run_length_ >= kWritebackRun) {
        file_.start_writeback(run_start_, run_length_);
        run_length_ = 0;
      }
    }
    return {};
  }

  // After the last batch.
  void finish() {
    if (run_length_ != 0) file_.start_writeback(run_start_, run_length_);
    run_length_ = 0;
  }

 private:
  static constexpr std::uint64_t kWritebackRun = 8ull << 20;
  File& file_;
  std::uint64_t data_offset_;
  std::uint64_t run_start_ = 0;
  std::uint64_t run_length_ = 0;
};

// Fills `buffer` from the source until it is full or a read returns 0 bytes.
std::expected<std::size_t, IoError> fill(const File& source, std::uint64_t offset,
                                         std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = source.read_at(buffer.subspan(filled), offset + filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

}  // namespace

VaultResult<void> disk_writer(BoundedChannel<SlotBatch>& channel, File& file, std::uint64_t data_offset,
                              const std::function<void(SlotBatch)>& recycle) {
  SlotWriter writer(file, data_offset);
  while (auto batch = channel.receive()) {
    if (auto written = writer.write(*batch); !written) {
      channel.receiver_done();
      return written;
    }
    recycle(std::move(*batch));
  }
  writer.finish();
  return {};
}

VaultResult<void> encrypt_file_chunks(const Vault& vault, const File& source,
                                      std::span<const std::uint32_t> planned_slots,
                                      std::vector<ChunkRef>& chunks, std::uint64_t& bytes_read) {
  BatchPool pool;
  // A file of one batch gains nothing from a second thread: starting it costs more.
  const bool threaded = planned_slots.size() > IMPORT_BATCH;
  BoundedChannel<SlotBatch> channel(IMPORT_QUEUE_CAPACITY / IMPORT_BATCH, 1);
  std::optional<SlotWriter> own_writer;
  VaultResult<void> writer_result;
  bool writer_crashed = false;
  const auto recycle = [&pool](SlotBatch batch) { pool.give_back(std::move(batch)); };

  std::thread writer;
  // However the reader leaves (an exception included), the writer is told and waited for.
  struct JoinWriter {
    BoundedChannel<SlotBatch>& channel;
    std::thread& writer;
    ~JoinWriter() {
      channel.sender_done();
      if (writer.joinable()) writer.join();
    }
  } join_writer{channel, writer};
  if (threaded) {
    try {
      writer = std::thread([&] {
        try {
          writer_result = disk_writer(channel, *vault.file, vault.data_offset, recycle);
        } catch (...) {
          writer_crashed = true;
          channel.receiver_done();
        }
      });
    } catch (const std::system_error&) {
      return std::unexpected(VaultError::internal("写盘线程无法启动"));
    }
  } else {
    own_writer.emplace(*vault.file, vault.data_offset);
  }

  VaultResult<void> reader_result;
  bool reader_failed = false;  // read or cipher failure: the writer's outcome is not asked
  bool writer_gone = false;    // a send refused: the writer ended early, its outcome is the cause
  SlotBatch batch = pool.take();
  std::vector<ChunkRef> batch_refs;  // of the pieces in `batch`, listed once it is handed over
  batch_refs.reserve(IMPORT_BATCH);
  std::uint64_t batch_bytes = 0;
  // Pieces count as handed to the writer (listed in `chunks`) once their batch is queued, or,
  // without a writer thread, once writing them began.
  const auto hand_over = [&]() -> bool {
    if (batch.count == 0) return true;
    if (threaded) {
      if (!channel.send(batch)) {
        writer_gone = true;
        return false;
      }
      batch = pool.take();
    } else {
      writer_result = own_writer->write(batch);
      writer_gone = !writer_result;
      batch.count = 0;
    }
    for (ChunkRef& ref : batch_refs) chunks.push_back(std::move(ref));
    batch_refs.clear();
    bytes_read += batch_bytes;
    batch_bytes = 0;
    return !writer_gone;
  };

  std::uint64_t offset = 0;
  for (std::size_t k = 0;; ++k) {
    SlotImage& image = (*batch.images)[batch.count];
    // The piece is read straight into the image and sealed in place.
    auto got = fill(source, offset, std::span<std::uint8_t>(image.data(), CHUNK_SIZE));
    if (!got) {
      reader_result = std::unexpected(VaultError::from_io(got.error()));
      reader_failed = true;
      break;
    }
    const std::size_t length = *got;
    if (length == 0) break;
    if (k == planned_slots.size()) {
      reader_result = std::unexpected(VaultError::integrity("来源文件在导入过程中被修改"));
      break;
    }
    const std::uint32_t slot = planned_slots[k];
    auto ref = seal_chunk(vault, slot, std::span<const std::uint8_t>(image.data(), length), image);
    if (!ref) {
      reader_result = std::unexpected(std::move(ref.error()));
      reader_failed = true;
      break;
    }
    batch.slots[batch.count++] = slot;
    batch_refs.push_back(std::move(*ref));
    batch_bytes += length;
    offset += length;
    if (length < CHUNK_SIZE) break;
    if (batch.count == IMPORT_BATCH && !hand_over()) break;
  }
  // The pieces sealed before the end (or before a failure) go to the writer like the others.
  if (!writer_gone) hand_over();
  if (own_writer && !writer_gone) own_writer->finish();

  channel.sender_done();
  if (writer.joinable()) writer.join();
  // Precedence: the reader's own failure; then the writer's (a full disk is reported as
  // such even when it cut the reader short); a writer that stopped taking pieces without an
  // error of its own comes last.
  if (reader_failed) return reader_result;
  if (writer_crashed) return std::unexpected(VaultError::internal("写盘线程异常"));
  if (!writer_result) return writer_result;
  if (writer_gone) return std::unexpected(VaultError::internal("写盘线程退出"));
  return reader_result;
}

}  // namespace vyre
