// Helpers shared by the entry, import, export and preview tests: host files with known
// content, entry lookup and decryption, reopening a vault, and a vault file whose writes fail
// on demand. Single-threaded use, except FailingWrites, which is as thread-safe as File.
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk_store.hpp"
#include "core/platform/file.hpp"
#include "core/vault.hpp"
#include "test_vault.hpp"

namespace vyre::test {

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t k = 0; k < size; ++k) out[k] = static_cast<std::uint8_t>(k * 31 + seed + k / 251);
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline const Entry* find_entry(const Vault& vault, std::string_view path) {
  auto it = std::ranges::find(vault.manifest.e, path, &Entry::p);
  return it == vault.manifest.e.end() ? nullptr : &*it;
}

inline std::vector<std::uint8_t> decrypt_entry(const Vault& vault, const Entry& entry) {
  std::vector<std::uint8_t> out;
  for (const ChunkRef& ref : entry.c) {
    std::vector<std::uint8_t> piece(ref.l);
    auto ok = read_chunk(vault, ref, piece);
    EXPECT_TRUE(ok) << format_vault_error(ok.error());
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

inline Vault reopen_vault(const std::filesystem::path& path) {
  auto vault = unlock_container(path, TEST_PASSWORD, std::nullopt);
  if (!vault) throw std::runtime_error(format_vault_error(vault.error()));
  return std::move(*vault);
}

// A vault file whose writes start failing (ENOSPC) after a number of calls: a full disk.
class FailingWrites final : public File {
 public:
  FailingWrites(std::unique_ptr<File> inner, int writes_allowed)
      : inner_(std::move(inner)), allowed_(writes_allowed) {}
  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> b, std::uint64_t o) const override {
    return inner_->read_at(b, o);
  }
  std::expected<std::size_t, IoError> write_at(std::span<const std::uint8_t> b, std::uint64_t o) override {
    if (allowed_.fetch_sub(1) <= 0) return std::unexpected(IoError::from_os(28));
    return inner_->write_at(b, o);
  }
  std::expected<void, IoError> flush() override { return inner_->flush(); }
  std::expected<void, IoError> set_length(std::uint64_t l) override { return inner_->set_length(l); }
  std::expected<std::uint64_t, IoError> length() const override { return inner_->length(); }
  std::expected<void, IoError> try_lock_exclusive() override { return inner_->try_lock_exclusive(); }
  std::optional<HostFileId> file_id() const override { return inner_->file_id(); }

  void allow(int writes) { allowed_ = writes; }

 private:
  std::unique_ptr<File> inner_;
  std::atomic<int> allowed_;
};

// Swaps the vault's file for a FailingWrites around it and returns it for later adjustment.
inline FailingWrites& fail_writes_after(Vault& vault, int writes_allowed) {
  auto failing = std::make_unique<FailingWrites>(std::move(vault.file), writes_allowed);
  FailingWrites& ref = *failing;
  vault.file = std::move(failing);
  return ref;
}

}  // namespace vyre::test
