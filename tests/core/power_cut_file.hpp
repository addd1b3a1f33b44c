// A file layer that shows what a power cut leaves on disk. Reads, writes and length changes go
// to the native file layer, and each file remembers what was written to it (and how its length
// changed) since its last flush; a flush only forgets that, since this layer decides what
// reached the disk. At the chosen flush, counted over all files, the power goes: instead
// of flushing, the file is saved as images of what the disk may then hold (everything flushed
// before, plus any subset of the later writes and length changes, each write possibly torn at
// 512-byte sectors), and from then on every write, length change and flush fails, as if the
// machine had stopped. A killed process keeps all it wrote in the page cache; this layer is
// what lets a test see a write that lands before the flush meant to precede it.
// Calls may come from several threads (an import writes slots on its own thread); one mutex
// guards the plan and the remembered writes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/byte_io.hpp"
#include "core/platform/file.hpp"

namespace vyre::test {

inline constexpr std::uint64_t SECTOR_SIZE = 512;

struct PowerCutPlan {
  std::optional<std::uint64_t> cut_at_flush;  // 1-based over all files; nothing: no cut
  std::vector<std::uint64_t> seeds;           // one torn image per seed
  // With at most this many unflushed changes, also one image per subset of them, each kept
  // whole, so the rare mixes are not left to chance.
  std::size_t every_subset_up_to = 4;
  std::filesystem::path image_prefix;         // images go to prefix + ".durable" etc.

  std::uint64_t flushes = 0;  // flush calls seen so far
  bool cut = false;           // the power has gone

  // Written at the cut: nothing unflushed kept, everything kept, and the mixes.
  std::filesystem::path durable_image() const { return image_prefix.string() + ".durable"; }
  std::filesystem::path complete_image() const { return image_prefix.string() + ".complete"; }
  std::vector<std::filesystem::path> mixed_images;

  std::mutex mutex;
};

class PowerCutFile final : public File {
 public:
  PowerCutFile(std::unique_ptr<File> inner, std::filesystem::path path, PowerCutPlan& plan)
      : inner_(std::move(inner)), path_(std::move(path)), plan_(plan) {}

  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buffer,
                                              std::uint64_t offset) const override {
    return inner_->read_at(buffer, offset);
  }

  std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t> bytes,
                                               std::uint64_t offset) override {
    std::lock_guard lock(plan_.mutex);
    if (plan_.cut) return std::unexpected(IoError::from_os(EIO));
    Pending op{.offset = offset, .bytes = {bytes.begin(), bytes.end()}};
    if (auto r = remember_old(op, offset, bytes.size()); !r) return std::unexpected(r.error());
    auto n = inner_->write_at(bytes, offset);
    if (!n) return n;
    op.bytes.resize(*n);
    pending_.push_back(std::move(op));
    return n;
  }

  std::expected<void, IoError> set_length(std::uint64_t length) override {
    std::lock_guard lock(plan_.mutex);
    if (plan_.cut) return std::unexpected(IoError::from_os(EIO));
    Pending op{.resize = true, .new_length = length};
    if (auto r = remember_old(op, length, UINT64_MAX); !r) return std::unexpected(r.error());
    if (auto r = inner_->set_length(length); !r) return r;
    pending_.push_back(std::move(op));
    return {};
  }

  std::expected<void, IoError> flush() override {
    std::lock_guard lock(plan_.mutex);
    if (plan_.cut) return std::unexpected(IoError::from_os(EIO));
    if (plan_.cut_at_flush == ++plan_.flushes) {
      plan_.cut = true;
      save_images();
      return std::unexpected(IoError::from_os(EIO));
    }
    // What reached the disk is this layer's to say, so the system's flush is not needed.
    pending_.clear();
    return {};
  }

  std::expected<std::uint64_t, IoError> length() const override { return inner_->length(); }
  std::expected<void, IoError> try_lock_exclusive() override { return inner_->try_lock_exclusive(); }
  std::optional<HostFileId> file_id() const override { return inner_->file_id(); }
  void start_writeback(std::uint64_t offset, std::uint64_t length) override {
    inner_->start_writeback(offset, length);
  }

 private:
  // One write or length change since the last flush, with what it replaced.
  struct Pending {
    bool resize = false;
    std::uint64_t offset = 0;         // write: where it went
    std::vector<std::uint8_t> bytes;  // write: what was written
    std::uint64_t new_length = 0;     // resize: the length set
    std::uint64_t length_before = 0;
    std::uint64_t old_at = 0;         // old bytes (inside the length before) start here
    std::vector<std::uint8_t> old;
  };

  std::expected<void, IoError> remember_old(Pending& op, std::uint64_t from, std::uint64_t count) {
    auto length = inner_->length();
    if (!length) return std::unexpected(length.error());
    op.length_before = *length;
    op.old_at = from;
    if (from < *length) {
      op.old.resize(std::min(count, *length - from));
      if (auto r = read_exact_at(*inner_, op.old, from); !r) return std::unexpected(r.error());
    }
    return {};
  }

  // A copy of `from` at `to`, open for patching.
  static std::unique_ptr<File> copy_to(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    auto file = native_file_system().open(to, OpenMode::ReadWrite);
    if (!file) throw std::runtime_error("cannot open " + to.string());
    return std::move(*file);
  }

  static void put(File& image, std::uint64_t at, std::span<const std::uint8_t> bytes) {
    if (!write_all_at(image, bytes, at)) throw std::runtime_error("cannot write an image");
  }

  // The file itself holds every write (the page cache kept them all); the durable image is it
  // with each remembered change undone, newest first.
  void save_images() {
    (void)copy_to(path_, plan_.complete_image());
    auto durable = copy_to(path_, plan_.durable_image());
    for (auto op = pending_.rbegin(); op != pending_.rend(); ++op) {
      if (!op->old.empty()) put(*durable, op->old_at, op->old);
      (void)durable->set_length(op->length_before);
    }
    durable.reset();
    const std::string prefix = plan_.image_prefix.string();
    for (std::uint64_t seed : plan_.seeds) {
      plan_.mixed_images.push_back(prefix + ".torn" + std::to_string(seed));
      tear(*copy_to(plan_.durable_image(), plan_.mixed_images.back()), seed);
    }
    const std::size_t n = pending_.size();
    if (n < 2 || n > plan_.every_subset_up_to) return;
    for (std::uint64_t mask = 1; mask + 1 < (std::uint64_t{1} << n); ++mask) {
      plan_.mixed_images.push_back(prefix + ".subset" + std::to_string(mask));
      auto image = copy_to(plan_.durable_image(), plan_.mixed_images.back());
      for (std::size_t k = 0; k < n; ++k)
        if (mask >> k & 1) apply(*image, pending_[k]);
    }
  }

  static void apply(File& image, const Pending& op) {
    if (op.resize) {
      (void)image.set_length(op.new_length);
    } else {
      put(image, op.offset, op.bytes);
    }
  }

  // Applies each later change to the durable image: dropped, kept whole, or torn, a write
  // keeping a random subset of its 512-byte sectors (the disk writes sectors in no promised
  // order).
  void tear(File& image, std::uint64_t seed) const {
    std::mt19937_64 rng(seed);
    for (const Pending& op : pending_) {
      const auto fate = rng() % 3;  // 0 lost, 1 whole, 2 torn
      if (fate == 0) continue;
      if (op.resize || fate == 1) {
        apply(image, op);
        continue;
      }
      std::uint64_t at = op.offset;
      const std::uint64_t end = op.offset + op.bytes.size();
      while (at < end) {
        const std::uint64_t next = std::min(end, (at / SECTOR_SIZE + 1) * SECTOR_SIZE);
        if (rng() % 2) put(image, at, std::span(op.bytes).subspan(at - op.offset, next - at));
        at = next;
      }
    }
  }

  std::unique_ptr<File> inner_;
  std::filesystem::path path_;
  PowerCutPlan& plan_;
  std::vector<Pending> pending_;
};

class PowerCutFileSystem final : public FileSystem {
 public:
  PowerCutPlan plan;

  std::expected<std::unique_ptr<File>, IoError> open(const std::filesystem::path& path,
                                                     OpenMode mode) override {
    auto f = native_file_system().open(path, mode);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<PowerCutFile>(std::move(*f), path, plan);
  }
  std::expected<std::unique_ptr<File>, IoError> create_new(const std::filesystem::path& path) override {
    auto f = native_file_system().create_new(path);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<PowerCutFile>(std::move(*f), path, plan);
  }
  std::expected<void, IoError> remove(const std::filesystem::path& path) override {
    return native_file_system().remove(path);
  }
  bool exists(const std::filesystem::path& path) override { return native_file_system().exists(path); }
};

}  // namespace vyre::test
