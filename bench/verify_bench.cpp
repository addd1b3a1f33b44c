// Full verification of a vault holding 1 GiB of file data, against the two things it is
// bound by, both measured in this run: single-core AES-256-GCM (`openssl speed -evp
// aes-256-gcm` at the chunk size) and reading the vault file (`cat file > /dev/null`).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_results.hpp"
#include "bench/capture_reporter.hpp"
#include "core/chunk_store.hpp"
#include "core/create_container.hpp"
#include "core/index_copies.hpp"
#include "core/verify.hpp"

namespace {

// One GiB of plaintext; every verify rate below divides this, not the vault file size, by the
// measured time.
constexpr std::uint64_t kDataBytes = std::uint64_t{1} << 30;
// Integer division drops any remainder, and per_file below divides again by kFiles, so the chunks
// written are kChunks rounded down to a multiple of kFiles.
constexpr std::uint32_t kChunks = kDataBytes / vyre::CHUNK_SIZE;
constexpr std::uint32_t kFiles = 16;

// The directory name carries the process id, so runs at the same time use separate vaults; the
// static lambda creates the directory once, on the first call.
const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("vyre-verify-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::filesystem::path vault_path() { return work_dir() / "bench.vyre"; }

// A vault whose data area is exactly filled by 16 files of 64 MiB.
std::optional<vyre::Vault> build_vault() {
  // Room for kChunks slots plus a fixed extra, truncated to whole MiB; the +1 keeps the truncation
  // from leaving the container short.
  auto v = vyre::create_container({.path = vault_path(),
                                   .password = "pw",
                                   .size_mb = (kChunks * vyre::SLOT_SIZE + 0xC02000) / 1048576 + 1,
                                   .name = "bench",
                                   .kdf = {256, 1, 1}});
  // On failure main removes the work directory and exits with 1.
  if (!v) {
    std::fprintf(stderr, "create_container: %s\n", vyre::format_vault_error(v.error()).c_str());
    return std::nullopt;
  }
  // One plaintext buffer and one slot image are reused for every chunk.
  std::vector<std::uint8_t> plain(vyre::CHUNK_SIZE);
  auto image = std::make_unique<vyre::SlotImage>();
  const std::uint32_t per_file = kChunks / kFiles;
  for (std::uint32_t f = 0; f < kFiles; ++f) {
    // The size is set up front to match the per_file chunks appended below.
    vyre::Entry e{.p = "file-" + std::to_string(f) + ".bin", .s = std::uint64_t{per_file} * vyre::CHUNK_SIZE};
    auto slots = vyre::allocate_slots(*v, per_file);
    if (!slots) return std::nullopt;
    for (std::uint32_t slot : *slots) {
      // Byte k is (k*31 + slot) mod 256, so each chunk differs; for slot 3 and k 2 that is 65.
      for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<std::uint8_t>(k * 31 + slot);
      auto ref = vyre::seal_chunk(*v, slot, plain, *image);
      if (!ref || !vyre::write_slot(*v->file, v->data_offset, slot, *image)) return std::nullopt;
      e.c.push_back(std::move(*ref));
    }
    v->manifest.e.push_back(std::move(e));
  }
  // The index is saved only after every entry is in the manifest.
  if (!vyre::save_index(*v)) return std::nullopt;
  return std::move(*v);
}

// A global because a benchmark function receives only its State; main sets it before running and
// clears it before the vault is destroyed.
vyre::Vault* g_vault = nullptr;

void BM_VerifyFull1GiB(benchmark::State& state) {
  for (auto _ : state) {
    const vyre::VerifyReport r = vyre::verify_container(*g_vault, true);
    // Any iteration that fails or counts other than kChunks chunks marks the run with an error.
    if (!r.ok || r.chunks != kChunks) state.SkipWithError("verification did not pass");
  }
  // Credits file data only, not the whole vault file.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataBytes));
}

void BM_CatVaultFile(benchmark::State& state) {
  const std::string command = "cat '" + vault_path().string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
}

// Bytes per second of one core sealing 128 KiB buffers, as openssl reports it.
double openssl_gcm_bytes_per_second() {
  // 131072 bytes is the 128 KiB buffer size; stderr is dropped, and when the command yields no
  // matching line the result is 0.
  FILE* p = ::popen("openssl speed -evp aes-256-gcm -seconds 3 -bytes 131072 2>/dev/null", "r");
  if (!p) return 0;
  char line[512];
  double kilo = 0;
  while (std::fgets(line, sizeof line, p)) {
    char name[64];
    double value = 0;
    // Takes lines beginning "AES-256-GCM" followed by a figure with a k suffix; the last such line
    // wins.
    if (std::sscanf(line, "%63s %lfk", name, &value) == 2 && std::string(name) == "AES-256-GCM") kilo = value;
  }
  ::pclose(p);
  // Thousands of bytes per second to bytes; 2500000.00k gives 2.5e9.
  return kilo * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  // Consumes the benchmark flags from argv before the slow vault build.
  benchmark::Initialize(&argc, argv);
  auto vault = build_vault();
  if (!vault) {
    std::filesystem::remove_all(work_dir());
    return 1;
  }
  g_vault = &*vault;
  // Iterations(3) and UseRealTime produce the "/iterations:3/real_time" names looked up at 118 and
  // 119.
  BENCHMARK(BM_CatVaultFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  BENCHMARK(BM_VerifyFull1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

  vyre::bench::CaptureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double verify_s = reporter.seconds("BM_VerifyFull1GiB/iterations:3/real_time");
  const double cat_s = reporter.seconds("BM_CatVaultFile/iterations:3/real_time");
  const double gcm = openssl_gcm_bytes_per_second();
  constexpr double kMB = 1e6;
  // With any figure missing or zero, nothing is recorded.
  if (verify_s > 0 && gcm > 0 && cat_s > 0) {
    // Decimal MB; 1073741824 bytes in 0.5 s gives about 2147 MB/s.
    const double verify_mbs = static_cast<double>(kDataBytes) / verify_s / kMB;
    const double gcm_mbs = gcm / kMB;
    // Uses the whole file size, because cat reads all of it.
    const double cat_mbs = static_cast<double>(std::filesystem::file_size(vault_path())) / cat_s / kMB;
    // The last value is the ratio; above 1 means verify ran faster than the bound.
    vyre::bench::record_result("verify_full_1gib_vs_gcm", verify_mbs, "MB/s",
                               "openssl speed -evp aes-256-gcm (1 core, 128 KiB)", gcm_mbs,
                               verify_mbs / gcm_mbs);
    vyre::bench::record_result("verify_full_1gib_vs_read", verify_mbs, "MB/s", "cat vault > /dev/null",
                               cat_mbs, verify_mbs / cat_mbs);
    // What the run is held to: the slower of the two bounds.
    const double bound = std::min(gcm_mbs, cat_mbs);
    vyre::bench::record_result("verify_full_1gib_vs_slower_bound", verify_mbs, "MB/s",
                               "min(openssl aes-256-gcm 1 core, cat)", bound, verify_mbs / bound);
  }
  // Clears the pointer before the vault is released, then releases the vault before its directory
  // is deleted.
  g_vault = nullptr;
  vault.reset();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  std::filesystem::remove_all(work_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
