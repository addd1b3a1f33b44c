// Listing a folder of 12000 entries and case-insensitive path lookups, each against a plain
// baseline in the same run: a bytewise sort of the same names, and an exact-match scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_results.hpp"
#include "core/listing.hpp"
#include "core/vault_path.hpp"

namespace vyre::bench {
namespace {

constexpr int ENTRIES = 12000;

std::vector<Entry> many_entries() {
  std::vector<Entry> entries;
  entries.reserve(ENTRIES);
  for (int k = 0; k < ENTRIES; ++k) {
    // A mix of ASCII and non-ASCII names, some folders, in no particular order.
    const int key = (k * 7919) % ENTRIES;
    std::string name = (k % 3 == 0 ? "Résumé " : k % 3 == 1 ? "照片 " : "Report ") + std::to_string(key);
    entries.push_back(Entry{.p = name + (k % 10 == 0 ? "" : ".txt"), .d = k % 10 == 0, .s = 4096, .mt = k});
  }
  return entries;
}

template <class F>
double seconds_per_call(int calls, F&& body) {
  body();  // warm caches and the allocator first
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < calls; ++k) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_ListTwelveThousand(benchmark::State& state) {
  const auto entries = many_entries();
  for (auto _ : state) {
    auto rows = list_directory(entries, "");
    benchmark::DoNotOptimize(rows);
  }
  static bool recorded = false;  // the framework calls this body several times
  if (std::exchange(recorded, true)) return;
  const double listing = seconds_per_call(50, [&] { benchmark::DoNotOptimize(list_directory(entries, "")); });
  const double sorting = seconds_per_call(50, [&] {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.p);
    std::ranges::stable_sort(names);
    benchmark::DoNotOptimize(names);
  });
  record_result("list_directory_12000_entries", listing * 1e3, "ms", "bytewise sort of the same names",
                sorting * 1e3, sorting / listing);
}
BENCHMARK(BM_ListTwelveThousand)->Unit(benchmark::kMillisecond);

void BM_CaseInsensitiveLookup(benchmark::State& state) {
  const auto entries = many_entries();
  const std::string wanted = "RÉSUMÉ 11997.TXT";  // near the end of the list
  for (auto _ : state) benchmark::DoNotOptimize(path_exists_ci(entries, wanted));

  static bool recorded = false;
  if (std::exchange(recorded, true)) return;
  const double scan = seconds_per_call(20, [&] { benchmark::DoNotOptimize(path_exists_ci(entries, wanted)); });
  const double exact = seconds_per_call(20, [&] {
    benchmark::DoNotOptimize(std::ranges::find(entries, std::string_view("Résumé 11997.txt"), &Entry::p));
  });
  record_result("path_exists_ci_12000_entries", scan * 1e6, "us", "exact-match scan of the same list",
                exact * 1e6, exact / scan);

  // The free-name search of an import probes an index of the lower-cased paths instead.
  CaseFoldedPaths folded(entries);
  const double probe = seconds_per_call(20000, [&] { benchmark::DoNotOptimize(folded.contains(wanted)); });
  record_result("import_name_probe_12000_entries", probe * 1e6, "us", "path_exists_ci scan",
                scan * 1e6, scan / probe);
}
BENCHMARK(BM_CaseInsensitiveLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vyre::bench

BENCHMARK_MAIN();
