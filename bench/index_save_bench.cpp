// One save_index of a 12000-entry manifest against the plain cost of putting 2 MiB on disk
// (one pwrite and fsync of the same size in the same folder), both measured in this run.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_results.hpp"
#include "bench/capture_reporter.hpp"
#include "core/create_container.hpp"
#include "core/index_copies.hpp"
#include "core/vault.hpp"

namespace {

// The pid in the name keeps concurrent runs apart; the static is built once on first use, and main
// removes the folder at the end.
const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("vyre-index-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_SaveIndex12000(benchmark::State& state) {
  // Small key-derivation costs keep setup short, and only save_index is timed.
  auto v = vyre::create_container({.path = work_dir() / "bench.vyre",
                                   .password = "pw",
                                   .size_mb = 64,
                                   .name = "bench",
                                   .kdf = {256, 1, 1}});
  if (!v) {
    state.SkipWithError(vyre::format_vault_error(v.error()).c_str());
    return;
  }
  // Files in a few folders, each with one chunk: the shape of a well-filled vault's index.
  for (std::uint32_t k = 0; k < vyre::MAX_ENTRIES; ++k) {
    // Paths spread over 40 folders (k % 40); the single ChunkRef holds k % 400, a 12-byte vector
    // of 0xAB and the entry's size.
    vyre::Entry e{.p = "folder-" + std::to_string(k % 40) + "/document-" + std::to_string(k) + ".pdf",
                  .s = 100000 + k,
                  .mt = 1700000000000 + k,
                  .c = {vyre::ChunkRef{k % 400, std::vector<std::uint8_t>(12, 0xAB), 100000 + k}}};
    v->manifest.e.push_back(std::move(e));
  }
  // Every iteration saves the same full manifest, because nothing changes it between saves.
  for (auto _ : state) {
    auto r = vyre::save_index(*v);
    if (!r) {
      state.SkipWithError(vyre::format_vault_error(r.error()).c_str());
      return;
    }
  }
}

void BM_PwriteFsync2MiB(benchmark::State& state) {
  const auto path = work_dir() / "plain.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The block is INDEX_BLOCK_SIZE bytes, the size the recorded baseline labels as 2 MiB.
  std::vector<std::uint8_t> block(vyre::INDEX_BLOCK_SIZE, 0x5A);
  for (auto _ : state) {
    // Each iteration rewrites offset 0 and forces it to disk, and a short write counts as a
    // failure.
    if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("pwrite or fsync failed");
      break;
    }
  }
  ::close(fd);
}

// Fixed iterations with real time make the run names end in "/iterations:30/real_time", which main
// looks up.
BENCHMARK(BM_SaveIndex12000)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_PwriteFsync2MiB)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vyre::bench::CaptureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings must match the registrations; a mismatch makes seconds() return 0 and no result
  // is recorded.
  const double save_ms = reporter.seconds("BM_SaveIndex12000/iterations:30/real_time") * 1e3;
  const double plain_ms = reporter.seconds("BM_PwriteFsync2MiB/iterations:30/real_time") * 1e3;
  // The ratio is plain over save, so above 1 means save_index took less time than the bare write.
  if (save_ms > 0 && plain_ms > 0)
    vyre::bench::record_result("save_index_12000_entries", save_ms, "ms", "pwrite + fsync of 2 MiB",
                               plain_ms, plain_ms / save_ms);
  std::error_code ec;
  // The error_code overload lets a failed cleanup pass without throwing.
  std::filesystem::remove_all(work_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
