#include "core/export_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/bounded_channel.hpp"
#include "core/chunk_store.hpp"
#include "core/platform/host_output.hpp"
#include "core/vault.hpp"
#include "core/vault_path.hpp"

namespace vyre {
namespace {

using ChunkBuffer = std::unique_ptr<std::uint8_t[]>;

struct ChunkMessage {
  std::uint64_t number = 0;
  ChunkBuffer plaintext;  // CHUNK_SIZE bytes of room; the chunk's length is in its ChunkRef
};

// Plaintext buffers of one call, reused between chunks instead of allocated for each.
class BufferPool {
 public:
  ChunkBuffer take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        ChunkBuffer buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
      }
    }
    return ChunkBuffer(new std::uint8_t[CHUNK_SIZE]());
  }
  void give_back(ChunkBuffer buffer) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<ChunkBuffer> free_;
};

// What the workers and the writer of one call share.
struct SharedRun {
  const Vault& vault;
  const std::vector<ChunkRef>& chunks;
  BoundedChannel<ChunkMessage> channel{EXPORT_QUEUE_CAPACITY, EXPORT_WORKERS};
  BufferPool pool;
  std::atomic<std::uint64_t> next_chunk{0};

  std::mutex error_mutex;
  std::optional<std::string> worker_error;

  // The reorder window: a worker holding chunk k waits until k < written + window.
  std::mutex window_mutex;
  std::condition_variable window_moved;
  std::uint64_t written = 0;
  bool stopping = false;

  bool has_error() {
    std::lock_guard lock(error_mutex);
    return worker_error.has_value();
  }
  void fail(std::string text) {
    {
      std::lock_guard lock(error_mutex);
      worker_error = std::move(text);
    }
    stop();
  }
  void stop() {
    {
      std::lock_guard lock(window_mutex);
      stopping = true;
    }
    window_moved.notify_all();
  }
  void advance(std::uint64_t now_written) {
    {
      std::lock_guard lock(window_mutex);
      written = now_written;
    }
    window_moved.notify_all();
  }
  // False when the run is ending and the chunk is no longer wanted.
  bool wait_for_window(std::uint64_t number) {
    std::unique_lock lock(window_mutex);
    window_moved.wait(lock, [&] { return stopping || number < written + EXPORT_REORDER_WINDOW; });
    return !stopping;
  }
};

void decrypt_worker(SharedRun& run) {
  try {
    const std::uint64_t count = run.chunks.size();
    for (;;) {
      const std::uint64_t number = run.next_chunk.fetch_add(1);
      if (number >= count || !run.wait_for_window(number)) break;
      const ChunkRef& ref = run.chunks[number];
      ChunkBuffer buffer = run.pool.take();
      auto opened = read_chunk(run.vault, ref, std::span<std::uint8_t>(buffer.get(), CHUNK_SIZE));
      if (!opened) {
        run.fail(format_vault_error(opened.error()));
        break;
      }
      ChunkMessage message{number, std::move(buffer)};
      if (!run.channel.send(message)) break;
    }
  } catch (...) {
    run.fail("解密线程异常");
  }
  run.channel.sender_done();
}

// The calling thread's side: writes chunks strictly in order through a large buffer.
class OrderedWriter {
 public:
  OrderedWriter(HostFileWriter& file, std::uint64_t total_bytes)
      : file_(file), buffer_(std::min<std::uint64_t>(total_bytes, EXPORT_WRITE_BUFFER)) {}

  std::expected<void, IoError> append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (used_ == buffer_.size()) {
        if (auto ok = flush(); !ok) return ok;
      }
      const std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
      std::copy_n(bytes.data(), n, buffer_.data() + used_);
      used_ += n;
      bytes = bytes.subspan(n);
    }
    return {};
  }

  std::expected<void, IoError> flush() {
    auto ok = file_.write(std::span<const std::uint8_t>(buffer_.data(), used_));
    used_ = 0;
    return ok;
  }

 private:
  HostFileWriter& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

VaultResult<void> write_in_order(SharedRun& run, OrderedWriter& out) {
  const std::uint64_t count = run.chunks.size();
  // Chunks that arrived before their turn, by number modulo the window; the window guarantees
  // no two waiting chunks share a place.
  std::vector<ChunkBuffer> waiting(EXPORT_REORDER_WINDOW);
  std::uint64_t expected = 0;
  auto emit = [&](std::uint64_t number, ChunkBuffer buffer) -> VaultResult<void> {
    auto ok = out.append(std::span<const std::uint8_t>(buffer.get(), run.chunks[number].l));
    run.pool.give_back(std::move(buffer));
    if (!ok) return std::unexpected(VaultError::from_io(ok.error()));
    return {};
  };
  while (expected < count) {
    if (run.has_error()) return std::unexpected(VaultError::integrity("数据块解密失败"));
    auto message = run.channel.receive();
    if (!message) return std::unexpected(VaultError::internal("解密线程退出"));
    if (message->number != expected) {
      waiting[message->number % EXPORT_REORDER_WINDOW] = std::move(message->plaintext);
      continue;
    }
    if (auto ok = emit(expected, std::move(message->plaintext)); !ok) return ok;
    ++expected;
    while (expected < count && waiting[expected % EXPORT_REORDER_WINDOW]) {
      if (auto ok = emit(expected, std::move(waiting[expected % EXPORT_REORDER_WINDOW])); !ok) return ok;
      ++expected;
    }
    run.advance(expected);
  }
  if (auto ok = out.flush(); !ok) return std::unexpected(VaultError::from_io(ok.error()));
  return {};
}

}  // namespace

VaultResult<void> export_file(const Vault& vault, std::string_view vault_path,
                              const std::filesystem::path& target, bool replace_existing) {
  auto normal = normalize_path(vault_path);
  if (!normal) return std::unexpected(std::move(normal.error()));
  const auto& entries = vault.manifest.e;
  auto found = std::ranges::find(entries, *normal, &Entry::p);
  if (found == entries.end()) return std::unexpected(VaultError::not_found(*normal));
  if (found->d) return std::unexpected(VaultError::invalid_path("目标是目录"));
  const std::vector<ChunkRef> chunks = found->c;

  auto file = HostFileWriter::create(target);
  if (!file) return std::unexpected(VaultError::from_io(file.error()));
  auto finish = [&]() -> VaultResult<void> {
    if (auto ok = file->commit(replace_existing); !ok) return std::unexpected(VaultError::from_io(ok.error()));
    return {};
  };
  if (chunks.empty()) return finish();

  std::uint64_t total = 0;
  for (const ChunkRef& ref : chunks) total += ref.l;
  SharedRun run{vault, chunks};
  std::vector<std::thread> workers;
  workers.reserve(EXPORT_WORKERS);
  VaultResult<void> result;
  try {
    for (std::size_t k = 0; k < EXPORT_WORKERS; ++k) workers.emplace_back(decrypt_worker, std::ref(run));
  } catch (const std::system_error&) {
    result = std::unexpected(VaultError::internal("解密线程无法启动"));
    // Workers never started still count as senders; let the channel know they are gone.
    for (std::size_t k = workers.size(); k < EXPORT_WORKERS; ++k) run.channel.sender_done();
  }
  if (result) {
    OrderedWriter out(*file, total);
    result = write_in_order(run, out);
  }
  // Unblock every worker (a full channel, a closed window) before waiting for them.
  run.channel.receiver_done();
  run.stop();
  for (std::thread& worker : workers) worker.join();
  if (!result) return result;  // the temporary file goes with `file`; the target is untouched
  return finish();
}

}  // namespace vyre
