// Import throughput: one 1 GiB file against cp of the same file into the same folder, and
// 1000 files of 4 KiB against an encrypted 7-Zip archive of them, all in one run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_results.hpp"
#include "bench/transfer_bench_support.hpp"
#include "core/import.hpp"

namespace vyre::bench {
namespace {

constexpr std::uint64_t BIG_FILE = std::uint64_t{1} << 30;

void BM_ImportOneGiB(benchmark::State& state) {
  ScratchDir scratch;
  const auto source = scratch.path() / "big.bin";
  write_random_file(source, BIG_FILE);
  // make_bench_vault adds 2% and 16 MiB to the 1024 MiB payload, so the vault is 1024 + 20 + 16 =
  // 1060 MiB.
  Vault vault = make_bench_vault(scratch.path() / "big.vyre", BIG_FILE >> 20);
  // Flushes the freshly written 1 GiB source before anything is timed; warm then puts it in the
  // page cache for cp.
  settle();
  warm(source);
  const double cp_seconds = time_command("cp " + quoted(source) + " " + quoted(scratch.path() / "copy.bin"));
  std::filesystem::remove(scratch.path() / "copy.bin");
  // Timed as one shell command, this baseline includes flushing the copied GiB to disk.
  const double cp_sync_seconds = time_command("cp " + quoted(source) + " " + quoted(scratch.path() / "copy.bin") +
                                              " && sync " + quoted(scratch.path() / "copy.bin"));
  std::filesystem::remove(scratch.path() / "copy.bin");
  // This repeats after the cp runs so that the import pays nothing for cp's dirty pages and reads
  // a cached source.
  settle();
  warm(source);

  double import_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = import_sources(vault, {source.string()}, "");
    import_seconds = seconds_since(start);
    // The iteration time is still set after a failure, so the single iteration always has a value.
    if (!result) state.SkipWithError(format_vault_error(result.error()).c_str());
    state.SetIterationTime(import_seconds);
  }
  const double mib = static_cast<double>(BIG_FILE) / (1 << 20);
  state.counters["MiB/s"] = mib / import_seconds;
  record_result("import_1GiB_throughput", mib / import_seconds, "MiB/s", "cp same file, same folder",
                mib / cp_seconds, cp_seconds / import_seconds);
  // Each import ends durable on disk (the index save flushes); cp does not, so show that too.
  record_result("import_1GiB_vs_cp_and_sync", mib / import_seconds, "MiB/s",
                "cp then sync of the copy", mib / cp_sync_seconds, cp_sync_seconds / import_seconds);
}
BENCHMARK(BM_ImportOneGiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ImportThousandSmallFiles(benchmark::State& state) {
  constexpr int FILES = 1000;
  ScratchDir scratch;
  const auto folder = scratch.path() / "small";
  std::filesystem::create_directories(folder);
  for (int k = 0; k < FILES; ++k) write_random_file(folder / ("f" + std::to_string(k) + ".bin"), 4096);
  // Integer division truncates FILES * SLOT_SIZE to whole MiB before the 8 MiB is added.
  Vault vault = make_bench_vault(scratch.path() / "small.vyre", FILES * SLOT_SIZE / (1 << 20) + 8);

  settle();
  // 7-Zip with an encrypted header and no compression; the program is 7zz or 7z.
  const std::string seven = std::system("command -v 7zz >/dev/null 2>&1") == 0 ? "7zz" : "7z";
  // -mx0 stores without compression, -mhe=on encrypts the header too, and the cd makes "small" a
  // relative path inside the archive.
  const double archive_seconds =
      time_command("cd " + quoted(scratch.path()) + " && " + seven +
                   " a -pbenchpassword -mhe=on -mx0 archive.7z small >/dev/null");
  settle();

  double import_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = import_sources(vault, {folder.string()}, "");
    import_seconds = seconds_since(start);
    // Comparing the count with FILES keeps a partial import of the folder from being reported as a
    // full-speed run.
    if (!result || result->files != FILES) state.SkipWithError("import failed");
    state.SetIterationTime(import_seconds);
  }
  // This comes from the single iteration; e.g. 1000 files in 0.5 s gives 2000 files/s.
  state.counters["files/s"] = FILES / import_seconds;
  record_result("import_1000x4KiB_files", FILES / import_seconds, "files/s",
                seven + " a -mhe=on -mx0 (encrypted archive)", FILES / archive_seconds,
                archive_seconds / import_seconds);
}
BENCHMARK(BM_ImportThousandSmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vyre::bench

BENCHMARK_MAIN();
