// Export throughput of one 1 GiB file against cp of the same plain file into the same folder,
// both from a warm page cache, in one run.
#include <benchmark/benchmark.h>

#include "bench/bench_results.hpp"
#include "bench/transfer_bench_support.hpp"
#include "core/export.hpp"
#include "core/import.hpp"

namespace vyre::bench {
namespace {

// 2^30 bytes; BIG_FILE >> 20 gives the 1024 MiB payload the vault below is sized for.
constexpr std::uint64_t BIG_FILE = std::uint64_t{1} << 30;

void BM_ExportOneGiB(benchmark::State& state) {
  ScratchDir scratch;
  const auto source = scratch.path() / "big.bin";
  write_random_file(source, BIG_FILE);
  Vault vault = make_bench_vault(scratch.path() / "big.vyre", BIG_FILE >> 20);
  // The file has to be in the vault before it can be exported, so a failed import skips the
  // benchmark.
  if (auto imported = import_sources(vault, {source.string()}, ""); !imported) {
    state.SkipWithError(format_vault_error(imported.error()).c_str());
    return;
  }
  // Flushes the import's writes so they are not paid during the cp or export timing, then both
  // inputs are read into the page cache.
  settle();
  warm(source);
  warm(vault.path);
  const double cp_seconds = time_command("cp " + quoted(source) + " " + quoted(scratch.path() / "copy.bin"));
  // Only cp's time is kept, and the settle below flushes whatever cp left dirty.
  std::filesystem::remove(scratch.path() / "copy.bin");
  settle();

  double export_seconds = 0;
  // With Iterations(1) and manual time, this loop runs once and the framework records
  // export_seconds as set here.
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto written = export_selection(vault, {"big.bin"}, (scratch.path() / "out").string());
    export_seconds = seconds_since(start);
    if (!written) state.SkipWithError(written.error().c_str());
    state.SetIterationTime(export_seconds);
  }
  const double mib = static_cast<double>(BIG_FILE) / (1 << 20);
  state.counters["MiB/s"] = mib / export_seconds;
  // cp_seconds / export_seconds equals export MiB/s over cp MiB/s, so above 1 means export beat
  // cp.
  record_result("export_1GiB_throughput", mib / export_seconds, "MiB/s", "cp same file, same folder",
                mib / cp_seconds, cp_seconds / export_seconds);
}
BENCHMARK(BM_ExportOneGiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vyre::bench

BENCHMARK_MAIN();
