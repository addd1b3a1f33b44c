// Writing a command's answer: a listing of 12000 rows as the "list_dir" answer, with the
// record writer, against building and dumping the same rows as a generic JSON document in the
// same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/record_json.hpp"
#include "bench/bench_results.hpp"

namespace vyre::bench {
namespace {

// Both the timed loop and the one-off comparison below serialize these same 12000 rows, so the two
// figures describe identical input.
constexpr int ROWS = 12000;

std::vector<DirItem> many_rows() {
  std::vector<DirItem> rows;
  rows.reserve(ROWS);
  for (int k = 0; k < ROWS; ++k) {
    // Odd k get a non-ASCII name and even k a name with embedded double quotes, so the writers
    // must carry multi-byte UTF-8 and escape quotes; e.g. k=3 gives "照片 3.txt" and k=4 gives
    // `Report "q" 4.txt`.
    std::string name = (k % 2 ? "照片 " : "Report \"q\" ") + std::to_string(k) + ".txt";
    // Every tenth row (k = 0, 10, 20, …) is a folder, and size grows by 4096 per row, so the last
    // row, k = 11999, has size 49,147,904.
    rows.push_back(DirItem{.name = name, .path = "docs/" + name, .dir = k % 10 == 0,
                           .size = std::uint64_t(k) * 4096, .mtime = 1700000000000 + k});
  }
  return rows;
}

std::string with_record_writer(const std::vector<DirItem>& rows) {
  std::string out;
  // Only the record-writer side reserves its output up front; the generic side's string is built
  // inside dump.
  out.reserve(ANSWER_BUFFER_RESERVE);
  write_dir_items_json(rows, out);
  return out;
}

std::string with_generic_json(const std::vector<DirItem>& rows) {
  // ordered_json keeps keys in the order they are pushed, so each dumped object lists name, path,
  // dir, size and mtime in that order.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : rows)
    list.push_back({{"name", row.name}, {"path", row.path}, {"dir", row.dir}, {"size", row.size}, {"mtime", row.mtime}});
  return list.dump();
}

template <class F>
double seconds_per_call(int calls, F&& body) {
  // The first call is left untimed so that caches and the allocator are warm before the timed
  // calls start.
  body();
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < calls; ++k) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_ListingAnswer(benchmark::State& state) {
  const auto rows = many_rows();
  // The framework's own timing covers only the record writer; the comparison against generic JSON
  // comes from the one-off run below.
  for (auto _ : state) benchmark::DoNotOptimize(with_record_writer(rows));
  static bool recorded = false;
  // exchange returns the old flag and sets it, so only the first of the framework's calls to this
  // body records a result.
  if (std::exchange(recorded, true)) return;
  const double writer = seconds_per_call(50, [&] { benchmark::DoNotOptimize(with_record_writer(rows)); });
  const double generic = seconds_per_call(50, [&] { benchmark::DoNotOptimize(with_generic_json(rows)); });
  // The ratio is generic over writer, so above 1 means the record writer was faster; e.g. 4 ms
  // against 2 ms records 2.0.
  record_result("list_dir_answer_12000_rows", writer * 1e3, "ms", "generic JSON document and dump",
                generic * 1e3, generic / writer);
}
BENCHMARK(BM_ListingAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vyre::bench

BENCHMARK_MAIN();
