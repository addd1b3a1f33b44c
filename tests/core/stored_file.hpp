// Test helper: stores a file's bytes in an open vault the way an import does (sealed chunks
// in newly allocated slots, the entry appended, the index saved), without the import
// pipeline. Single-threaded use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk_store.hpp"
#include "core/index_copies.hpp"
#include "core/vault.hpp"

namespace vyre::test {

// Bytes that differ per position and per seed, so swapped or shifted data never matches.
inline std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t k = 0; k < size; ++k)
    out[k] = static_cast<std::uint8_t>((k * 131 + seed * 7 + (k >> 8)) & 0xFF);
  return out;
}

// Returns the stored entry; fails the current test on error.
inline Entry store_file(Vault& vault, const std::string& path, const std::vector<std::uint8_t>& bytes,
                        std::int64_t mtime = 1'700'000'000'000) {
  Entry entry{.p = path, .d = false, .s = bytes.size(), .mt = mtime, .c = {}};
  const auto count = static_cast<std::uint32_t>((bytes.size() + CHUNK_SIZE - 1) / CHUNK_SIZE);
  auto slots = allocate_slots(vault, count);
  EXPECT_TRUE(slots.has_value());
  if (!slots) return entry;
  auto image = std::make_unique<SlotImage>();
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::size_t begin = std::size_t{k} * CHUNK_SIZE;
    const std::size_t len = std::min<std::size_t>(CHUNK_SIZE, bytes.size() - begin);
    auto ref = seal_chunk(vault, (*slots)[k], std::span(bytes.data() + begin, len), *image);
    EXPECT_TRUE(ref.has_value());
    if (!ref) return entry;
    EXPECT_TRUE(write_slot(*vault.file, vault.data_offset, (*slots)[k], *image).has_value());
    entry.c.push_back(std::move(*ref));
  }
  vault.manifest.e.push_back(entry);
  EXPECT_TRUE(save_index(vault).has_value());
  return entry;
}

inline std::vector<std::uint8_t> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                            std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

inline void store_folder(Vault& vault, const std::string& path) {
  vault.manifest.e.push_back(Entry{.p = path, .d = true, .s = 0, .mt = 0, .c = {}});
  EXPECT_TRUE(save_index(vault).has_value());
}

}  // namespace vyre::test
