// A file layer that passes everything to the native one but can fail or tear the Nth write
// or fail the Nth flush, counted over all files it opened. A failed flush leaves the bytes
// written before it in the file, as a failed fsync leaves them in the page cache. Tests use
// it to show that an interrupted save never costs the last saved state. Single-threaded use.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/file.hpp"

namespace vyre::test {

struct FaultPlan {
  std::uint64_t writes = 0;                // write_at calls seen so far
  std::uint64_t flushes = 0;               // flush calls seen so far
  std::optional<std::uint64_t> fail_write;  // this write (1-based) fails with EIO, nothing written
  std::optional<std::uint64_t> tear_write;  // this write puts down half its bytes, then EIO
  std::optional<std::uint64_t> fail_flush;  // this flush fails with EIO
  bool dead_after_fault = true;            // once a fault fired, every later write and flush fails too
  bool fired = false;
};

// One fault to inject: the nth write fails or tears, or the nth flush fails; when the device
// dies, nothing after the fault lands.
struct FaultPoint {
  enum class Kind { FailWrite, TearWrite, FailFlush } kind;
  std::uint64_t n;
  bool device_dies;

  void arm(FaultPlan& plan) const {
    plan.dead_after_fault = device_dies;
    switch (kind) {
      case Kind::FailWrite: plan.fail_write = n; break;
      case Kind::TearWrite: plan.tear_write = n; break;
      case Kind::FailFlush: plan.fail_flush = n; break;
    }
  }
  std::string describe() const {
    static constexpr const char* kinds[] = {"failed write", "torn write", "failed flush"};
    return std::string(kinds[static_cast<int>(kind)]) + " #" + std::to_string(n) +
           (device_dies ? ", device dies" : "");
  }
};

// Every single fault of an operation seen to make `writes` writes and `flushes` flushes.
inline std::vector<FaultPoint> every_fault_point(std::uint64_t writes, std::uint64_t flushes) {
  std::vector<FaultPoint> points;
  for (auto kind : {FaultPoint::Kind::FailWrite, FaultPoint::Kind::TearWrite, FaultPoint::Kind::FailFlush})
    for (std::uint64_t n = 1; n <= (kind == FaultPoint::Kind::FailFlush ? flushes : writes); ++n)
      for (bool device_dies : {false, true}) points.push_back({kind, n, device_dies});
  return points;
}

class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> inner, FaultPlan& plan) : inner_(std::move(inner)), plan_(plan) {}

  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buffer,
                                              std::uint64_t offset) const override {
    return inner_->read_at(buffer, offset);
  }
  std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t> bytes,
                                               std::uint64_t offset) override {
    const std::uint64_t n = ++plan_.writes;
    if (plan_.fired && plan_.dead_after_fault) return std::unexpected(IoError::from_os(EIO));
    if (plan_.fail_write == n) {
      plan_.fired = true;
      return std::unexpected(IoError::from_os(EIO));
    }
    if (plan_.tear_write == n) {
      plan_.fired = true;
      (void)inner_->write_at(bytes.first(bytes.size() / 2), offset);
      return std::unexpected(IoError::from_os(EIO));
    }
    return inner_->write_at(bytes, offset);
  }
  std::expected<void, IoError> flush() override {
    const std::uint64_t n = ++plan_.flushes;
    if (plan_.fired && plan_.dead_after_fault) return std::unexpected(IoError::from_os(EIO));
    if (plan_.fail_flush == n) {
      plan_.fired = true;
      return std::unexpected(IoError::from_os(EIO));
    }
    return inner_->flush();
  }
  std::expected<void, IoError> set_length(std::uint64_t length) override {
    return inner_->set_length(length);
  }
  std::expected<std::uint64_t, IoError> length() const override { return inner_->length(); }
  std::expected<void, IoError> try_lock_exclusive() override { return inner_->try_lock_exclusive(); }
  std::optional<HostFileId> file_id() const override { return inner_->file_id(); }

 private:
  std::unique_ptr<File> inner_;
  FaultPlan& plan_;
};

class FaultFileSystem final : public FileSystem {
 public:
  FaultPlan plan;

  std::expected<std::unique_ptr<File>, IoError> open(const std::filesystem::path& path,
                                                     OpenMode mode) override {
    auto f = native_file_system().open(path, mode);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<FaultFile>(std::move(*f), plan);
  }
  std::expected<std::unique_ptr<File>, IoError> create_new(const std::filesystem::path& path) override {
    auto f = native_file_system().create_new(path);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<FaultFile>(std::move(*f), plan);
  }
  std::expected<void, IoError> remove(const std::filesystem::path& path) override {
    return native_file_system().remove(path);
  }
  bool exists(const std::filesystem::path& path) override { return native_file_system().exists(path); }
};

}  // namespace vyre::test
