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

// What the workers and the writer of one call share.
struct SharedRun {
  const Vault& vault;
  const std::vector<ChunkRef>& chunks;
  const std::vector<std::uint64_t>& offsets;  // where each chunk's plaintext starts in the file
  const HostFileWriter& file;
  // Carries the first number of each batch that has reached the file.
  BoundedChannel<std::uint64_t> channel;
  std::atomic<std::uint64_t> next_chunk{0};

  std::mutex error_mutex;
  std::optional<std::string> worker_error;  // a chunk that could not be read or opened
  std::optional<IoError> write_error;       // the host file refused a write

  // The window: a worker holding chunks up to k waits until k < done + EXPORT_REORDER_WINDOW.
  // `done` only grows and is read without the lock first, so a worker inside the window takes
  // no lock at all; the follower wakes workers only when some sleep.
  std::mutex window_mutex;
  std::condition_variable window_moved;
  std::atomic<std::uint64_t> done{0};
  std::size_t window_waiters = 0;
  std::atomic<bool> stopping{false};

  SharedRun(const Vault& vault, const std::vector<ChunkRef>& chunks, const std::vector<std::uint64_t>& offsets,
            const HostFileWriter& file, std::size_t workers)
      : vault(vault),
        chunks(chunks),
        offsets(offsets),
        file(file),
        channel(EXPORT_QUEUE_CAPACITY / EXPORT_BATCH, workers) {}

  void fail(std::optional<std::string> text, std::optional<IoError> io) {
    {
      std::lock_guard lock(error_mutex);
      if (text) worker_error = std::move(text);
      if (io && !write_error) write_error = std::move(io);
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
  void advance(std::uint64_t now_done) {
    bool sleepers = false;
    {
      std::lock_guard lock(window_mutex);
      done.store(now_done, std::memory_order_release);
      sleepers = window_waiters > 0;
    }
    if (sleepers) window_moved.notify_all();
  }
  // False when the run is ending and the chunk is no longer wanted.
  bool wait_for_window(std::uint64_t number) {
    if (number < done.load(std::memory_order_acquire) + EXPORT_REORDER_WINDOW) return !stopping.load();
    std::unique_lock lock(window_mutex);
    ++window_waiters;
    window_moved.wait(lock, [&] { return stopping.load() || number < done.load() + EXPORT_REORDER_WINDOW; });
    --window_waiters;
    return !stopping.load();
  }
};

// Opens chunks and writes each at its own place in the new file, taking them a batch at a time.
// Each chunk is written as soon as it is opened, while its plaintext is still in the core's
// cache. The file only takes the target's name once every chunk is there, so the order of these
// writes is never visible, and the copies into the host's cache run on all workers instead of
// one thread.
void decrypt_worker(SharedRun& run) {
  try {
    const std::uint64_t count = run.chunks.size();
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[CHUNK_SIZE]);
    const std::span<std::uint8_t> plaintext(buffer.get(), CHUNK_SIZE);
    for (;;) {
      const std::uint64_t first = run.next_chunk.fetch_add(EXPORT_BATCH);
      if (first >= count) break;
      const std::uint64_t end = std::min<std::uint64_t>(first + EXPORT_BATCH, count);
      if (!run.wait_for_window(end - 1)) break;
      bool batch_written = true;
      for (std::uint64_t number = first; number < end && batch_written; ++number) {
        const ChunkRef& ref = run.chunks[number];
        if (run.stopping.load(std::memory_order_relaxed)) {
          batch_written = false;  // another worker failed: the rest of the batch is not wanted
        } else if (auto opened = read_chunk(run.vault, ref, plaintext); !opened) {
          run.fail(format_vault_error(opened.error()), std::nullopt);
          batch_written = false;
        } else if (auto written = run.file.write_at(plaintext.first(ref.l), run.offsets[number]); !written) {
          run.fail(std::nullopt, written.error());
          batch_written = false;
        }
      }
      if (!batch_written) break;
      std::uint64_t message = first;
      if (!run.channel.send(message)) break;
    }
  } catch (...) {
    run.fail(std::string("解密线程异常"), std::nullopt);
  }
  run.channel.sender_done();
}

// The calling thread follows the chunks in order and moves the window on.
VaultResult<void> follow_in_order(SharedRun& run) {
  const std::uint64_t count = run.chunks.size();
  std::vector<bool> arrived(EXPORT_REORDER_WINDOW, false);  // by number modulo the window
  std::vector<std::uint64_t> batches;
  batches.reserve(EXPORT_QUEUE_CAPACITY / EXPORT_BATCH);
  std::uint64_t expected = 0;
  while (expected < count) {
    {
      std::lock_guard lock(run.error_mutex);
      if (run.write_error) return std::unexpected(VaultError::from_io(*run.write_error));
      if (run.worker_error) return std::unexpected(VaultError::integrity("数据块解密失败"));
    }
    batches.clear();
    if (!run.channel.receive_all(batches)) {
      std::lock_guard lock(run.error_mutex);
      if (run.write_error) return std::unexpected(VaultError::from_io(*run.write_error));
      return std::unexpected(VaultError::internal("解密线程退出"));
    }
    for (const std::uint64_t first : batches) {
      const std::uint64_t end = std::min<std::uint64_t>(first + EXPORT_BATCH, count);
      for (std::uint64_t number = first; number < end; ++number) arrived[number % EXPORT_REORDER_WINDOW] = true;
    }
    const std::uint64_t before = expected;
    while (expected < count && arrived[expected % EXPORT_REORDER_WINDOW]) {
      arrived[expected % EXPORT_REORDER_WINDOW] = false;
      ++expected;
    }
    if (expected != before) run.advance(expected);
  }
  return {};
}

// The chunk list of the file entry at `vault_path`; nothing on the host is touched before it.
VaultResult<std::vector<ChunkRef>> file_chunks(const Vault& vault, std::string_view vault_path) {
  auto normal = normalize_path(vault_path);
  if (!normal) return std::unexpected(std::move(normal.error()));
  const auto& entries = vault.manifest.e;
  auto found = std::ranges::find(entries, *normal, &Entry::p);
  if (found == entries.end()) return std::unexpected(VaultError::not_found(*normal));
  if (found->d) return std::unexpected(VaultError::invalid_path("目标是目录"));
  return found->c;
}

VaultResult<void> write_chunks(const Vault& vault, const std::vector<ChunkRef>& chunks, HostFolder& folder,
                               const std::filesystem::path& name, bool replace_existing,
                               std::span<const KeptFile> also_kept) {
  auto file = folder.create_file(name);
  if (!file) return std::unexpected(VaultError::from_io(file.error()));
  std::vector<KeptFile> kept(also_kept.begin(), also_kept.end());
  if (auto vault_file = open_vault_file(vault)) kept.push_back(*vault_file);
  auto finish = [&]() -> VaultResult<void> {
    if (auto ok = file->commit(replace_existing, kept); !ok) return std::unexpected(VaultError::from_io(ok.error()));
    return {};
  };
  if (chunks.empty()) return finish();

  std::vector<std::uint64_t> offsets;
  offsets.reserve(chunks.size());
  std::uint64_t total = 0;
  for (const ChunkRef& ref : chunks) {
    offsets.push_back(total);
    total += ref.l;
  }
  // No more workers than batches: a small file starts one thread, not a crowd.
  const std::size_t batches = (chunks.size() + EXPORT_BATCH - 1) / EXPORT_BATCH;
  const std::size_t worker_count = std::min(EXPORT_WORKERS, batches);
  SharedRun run(vault, chunks, offsets, *file, worker_count);
  std::vector<std::thread> workers;
  workers.reserve(worker_count);
  VaultResult<void> result;
  try {
    for (std::size_t k = 0; k < worker_count; ++k) workers.emplace_back(decrypt_worker, std::ref(run));
  } catch (const std::system_error&) {
    result = std::unexpected(VaultError::internal("解密线程无法启动"));
    // Workers never started still count as senders; let the channel know they are gone.
    for (std::size_t k = workers.size(); k < worker_count; ++k) run.channel.sender_done();
  }
  if (result) result = follow_in_order(run);
  // Unblock every worker (a full channel, a closed window) before waiting for them.
  run.channel.receiver_done();
  run.stop();
  for (std::thread& worker : workers) worker.join();
  if (!result) return result;  // the unfinished file goes with `file`; the target is untouched
  return finish();
}

}  // namespace

std::optional<KeptFile> open_vault_file(const Vault& vault) {
  if (!vault.file) return std::nullopt;
  const std::optional<HostFileId> id = vault.file->file_id();
  if (!id) return std::nullopt;
  return KeptFile{*id, EXPORT_TARGET_IS_OPEN_VAULT};
}

VaultResult<void> export_file(const Vault& vault, std::string_view vault_path, HostFolder& folder,
                              const std::filesystem::path& name, bool replace_existing,
                              std::span<const KeptFile> also_kept) {
  auto chunks = file_chunks(vault, vault_path);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  return write_chunks(vault, *chunks, folder, name, replace_existing, also_kept);
}

VaultResult<void> export_file(const Vault& vault, std::string_view vault_path,
                              const std::filesystem::path& target, bool replace_existing) {
  auto chunks = file_chunks(vault, vault_path);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
  auto folder = native_host_output().open_destination(parent);
  if (!folder) return std::unexpected(VaultError::from_io(folder.error()));
  return write_chunks(vault, *chunks, **folder, target.filename(), replace_existing, {});
}

}  // namespace vyre
