// Shared pieces of the import and export benchmarks: a scratch folder removed at the end, big
// host files, timing of shell baselines, and a vault sized for a payload. Single-threaded use.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/create_container.hpp"
#include "core/random.hpp"

namespace vyre::bench {

class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vyre-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Random content (incompressible, like the files people encrypt), written in 1 MiB pieces.
inline void write_random_file(const std::filesystem::path& path, std::uint64_t size) {
  std::vector<std::uint8_t> piece(1 << 20);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    random_bytes(piece);
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - done));
    out.write(reinterpret_cast<const char*>(piece.data()), n);
  }
}

// Reads a file once so both sides of a comparison start from a warm page cache.
inline void warm(const std::filesystem::path& path) {
  std::vector<char> buffer(1 << 20);
  std::ifstream in(path, std::ios::binary);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
}

inline double time_command(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
  return seconds_since(start);
}

// Writes back what earlier steps left dirty, so no measurement pays for another's writes.
inline void settle() {
  if (std::system("sync") != 0) throw std::runtime_error("sync failed");
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A vault whose data area holds `payload_bytes` of files, with cheap key-derivation costs
// (the costs only affect unlocking, which is not measured).
inline Vault make_bench_vault(const std::filesystem::path& path, std::uint64_t payload_mb) {
  auto vault = create_container({.path = path,
                                 .password = "bench password",
                                 .size_mb = payload_mb + payload_mb / 50 + 16,
                                 .name = "bench",
                                 .kdf = KdfParams{256, 1, 1}});
  if (!vault) throw std::runtime_error(format_vault_error(vault.error()));
  return std::move(*vault);
}

}  // namespace vyre::bench
