#include "core/import_pipeline.hpp"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/vault.hpp"

namespace vyre {
namespace {

// Image buffers outlive one file on the reading thread, so importing many small files does not
// allocate a fresh slot image each time. A few are kept; the rest are freed after the run.
constexpr std::size_t KEPT_IMAGES = 4;
thread_local std::vector<std::unique_ptr<SlotImage>> spare_images;

// The buffers of one run: taken by the reader, given back by the writer once written.
class ImagePool {
 public:
  ImagePool() {
    while (!spare_images.empty() && free_.size() < KEPT_IMAGES) {
      free_.push_back(std::move(spare_images.back()));
      spare_images.pop_back();
    }
  }
  ~ImagePool() {
    std::lock_guard lock(mutex_);
    while (!free_.empty() && spare_images.size() < KEPT_IMAGES) {
      spare_images.push_back(std::move(free_.back()));
      free_.pop_back();
    }
  }

  std::unique_ptr<SlotImage> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto image = std::move(free_.back());
        free_.pop_back();
        return image;
      }
    }
    return std::make_unique<SlotImage>();
  }

  void give_back(std::unique_ptr<SlotImage> image) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(image));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<SlotImage>> free_;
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

VaultResult<void> disk_writer(BoundedChannel<SlotMessage>& channel, File& file,
                              std::uint64_t data_offset,
                              const std::function<void(std::unique_ptr<SlotImage>)>& recycle) {
  // Runs of consecutive slots are handed to the kernel's write-back as they fill, so the
  // flush that commits the file overlaps with sealing instead of starting only at the end.
  constexpr std::uint64_t kWritebackRun = 8ull << 20;
  std::uint64_t run_start = 0;
  std::uint64_t run_length = 0;
  while (auto message = channel.receive()) {
    auto written = write_slot(file, data_offset, message->slot, *message->image);
    if (!written) {
      channel.receiver_done();
      return written;
    }
    const std::uint64_t offset = slot_offset(data_offset, message->slot);
    if (run_length != 0 && offset != run_start + run_length) {
      file.start_writeback(run_start, run_length);
      run_length = 0;
    }
    if (run_length == 0) run_start = offset;
    run_length += SLOT_SIZE;
    if (run_length >= kWritebackRun) {
      file.start_writeback(run_start, run_length);
      run_length = 0;
    }
    recycle(std::move(message->image));
  }
  if (run_length != 0) file.start_writeback(run_start, run_length);
  return {};
}

VaultResult<void> encrypt_file_chunks(const Vault& vault, const File& source,
                                      std::span<const std::uint32_t> planned_slots,
                                      std::vector<ChunkRef>& chunks, std::uint64_t& bytes_read) {
  ImagePool pool;
  BoundedChannel<SlotMessage> channel(IMPORT_QUEUE_CAPACITY, 1);
  VaultResult<void> writer_result;
  bool writer_crashed = false;
  const auto recycle = [&pool](std::unique_ptr<SlotImage> image) { pool.give_back(std::move(image)); };

  std::thread writer;
  // However the reader leaves (an exception included), the writer is told and waited for.
  struct JoinWriter {
    BoundedChannel<SlotMessage>& channel;
    std::thread& writer;
    ~JoinWriter() {
      channel.sender_done();
      if (writer.joinable()) writer.join();
    }
  } join_writer{channel, writer};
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

  VaultResult<void> reader_result;
  bool reader_failed = false;  // read or cipher failure: the writer's outcome is not asked
  bool writer_gone = false;    // a send refused: the writer ended early, its outcome is the cause
  std::uint64_t offset = 0;
  for (std::size_t k = 0;; ++k) {
    auto image = pool.take();
    // The piece is read straight into the image and sealed in place.
    auto got = fill(source, offset, std::span<std::uint8_t>(image->data(), CHUNK_SIZE));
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
    auto ref = seal_chunk(vault, slot, std::span<const std::uint8_t>(image->data(), length), *image);
    if (!ref) {
      reader_result = std::unexpected(std::move(ref.error()));
      reader_failed = true;
      break;
    }
    SlotMessage message{slot, std::move(image)};
    if (!channel.send(message)) {
      writer_gone = true;
      break;
    }
    chunks.push_back(std::move(*ref));
    bytes_read += length;
    offset += length;
    if (length < CHUNK_SIZE) break;
  }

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
