// Shared test helpers for the container library: a temporary folder removed at the end of
// the test, cheap Argon2 costs, and a small freshly created vault. Single-threaded use.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/create_container.hpp"
#include "core/key_schedule.hpp"
#include "core/random.hpp"
#include "core/vault.hpp"
#include "core/vault_error.hpp"

namespace vyre::test {

// Argon2id costs low enough to keep tests fast.
inline constexpr KdfParams TEST_KDF{256, 1, 1};
inline constexpr std::string_view TEST_PASSWORD = "correct horse";
inline constexpr std::string_view HIDDEN_PASSWORD = "hidden secret";

// The bytes of a text: a copy, or a view of the text itself.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
inline std::span<const std::uint8_t> byte_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bytes from hex text (two digits a byte), for known answers.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16)));
  return out;
}

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp on Windows: a random name, taken only if nobody made it first.
    for (int attempt = 0;; ++attempt) {
      const auto name = std::filesystem::temp_directory_path() / ("vyre-test-" + std::to_string(random_u64()));
      if (std::filesystem::create_directory(name)) {
        path_ = name;
        return;
      }
      if (attempt == 100) throw std::runtime_error("no temporary folder");
    }
#else
    std::string templ = (std::filesystem::temp_directory_path() / "vyre-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct TestVaultOptions {
  std::string_view password = TEST_PASSWORD;
  std::uint64_t size_mb = 13;
  std::uint64_t reserve_mb = 0;
  std::string_view name = "test vault";
  std::optional<KeyfileDigest> keyfile_digest;
  FileSystem* fs = nullptr;
};

// Creates a vault at `path` with TEST_KDF; fails the current test on error.
inline Vault make_test_vault(const std::filesystem::path& path, const TestVaultOptions& o = {}) {
  auto vault = create_container({.path = path,
                                 .password = o.password,
                                 .size_mb = o.size_mb,
                                 .name = o.name,
                                 .reserve_mb = o.reserve_mb,
                                 .keyfile_digest = o.keyfile_digest,
                                 .kdf = TEST_KDF,
                                 .fs = o.fs});
  if (!vault) {
    ADD_FAILURE() << "create_container failed: " << format_vault_error(vault.error());
    throw std::runtime_error("create_container failed");
  }
  return std::move(*vault);
}

// `length` bytes from `offset` (fewer at the end of the file); the whole file by default.
inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path,
                                                 std::uint64_t offset = 0,
                                                 std::uint64_t length = UINT64_MAX) {
  const std::uint64_t size = std::filesystem::file_size(path);
  if (offset >= size) return {};
  std::vector<std::uint8_t> bytes(std::min(length, size - offset));
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline std::string text_of(const std::filesystem::path& path) {
  const auto bytes = read_file_bytes(path);
  return {bytes.begin(), bytes.end()};
}

// Overwrites bytes of a file in place (damage, crafted fields).
inline void patch_file(const std::filesystem::path& path, std::uint64_t offset,
                       const std::vector<std::uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void flip_bit(const std::filesystem::path& path, std::uint64_t offset, int bit = 0) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ (1 << bit));
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(&c, 1);
}

}  // namespace vyre::test
