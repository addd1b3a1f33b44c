// Reading the audit log for the audit view and the export: a log of a million lines that are no
// record (the kinds a damaged or foreign file holds), and a log of a million valid records read
// as the export reads it (its 100,000 newest), each against reading the same file's bytes in the
// same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.hpp"
#include "app/audit_log.hpp"
#include "bench/bench_results.hpp"

namespace vyre::bench {
namespace {

namespace fs = std::filesystem;

constexpr int LINES = 1'000'000;

// An application whose data folder is a fresh temporary folder holding `log` as its audit log.
class LogFolder {
 public:
  explicit LogFolder(const std::string& name, const std::string& log)
      : dir_(fs::temp_directory_path() / ("vyre-audit-bench-" + name)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / std::string(AUDIT_FILE_NAME), std::ios::binary) << log;
    app.data_dir_rule = DataDirRule{
        .executable_path = [exe = dir_ / "bin" / "vyrestone"] { return std::optional(exe); },
        .user_data_folder = [data = dir_ / "data"] { return std::optional(data); },
    };
  }
  ~LogFolder() { fs::remove_all(dir_); }
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  fs::path log() const { return dir_ / "data" / std::string(AUDIT_FILE_NAME); }
  AppContext app;

 private:
  fs::path dir_;
};

// Lines of the kinds a log that is no log of ours holds: single letters, empty lines, 100-byte
// text, JSON of the wrong shape and broken JSON, in turn.
std::string junk_log() {
  const std::string kinds[] = {"x", "", std::string(100, 'j'), R"({"time":"1","action":2,"detail":[]})",
                               R"({"time":1,"action":"import","detail":"1 个文件)"};
  std::string log;
  for (int k = 0; k < LINES; ++k) log += kinds[k % 5] + "\n";
  return log;
}

std::string record_log() {
  std::string log;
  for (int k = 0; k < LINES; ++k) {
    write_audit_record_json({1700000000 + k, "import", "1 个文件 · " + std::to_string(k) + " 字节"}, log);
    log += '\n';
  }
  return log;
}

// The baseline: the file's bytes read whole, nothing done with them.
std::size_t read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> block(64 * 1024);
  std::size_t total = 0;
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    total += static_cast<std::size_t>(in.gcount());
  return total;
}

template <class F>
double seconds_per_call(int calls, F&& body) {
  body();  // the file in the page cache, the allocator warm
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < calls; ++k) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void measure(benchmark::State& state, const std::string& name, const std::string& log, std::uint64_t limit,
             std::size_t expected) {
  LogFolder folder(name, log);
  const auto read = [&] {
    auto records = read_audit_records(folder.app, limit);
    if (!records || records->size() != expected) state.SkipWithError("unexpected reading");
    benchmark::DoNotOptimize(records);
  };
  for (auto _ : state) read();
  static std::vector<std::string> recorded;  // the framework calls each body several times
  if (std::ranges::find(recorded, name) != recorded.end()) return;
  recorded.push_back(name);
  const double reading = seconds_per_call(5, read);
  const double bytes = seconds_per_call(5, [&] { benchmark::DoNotOptimize(read_bytes(folder.log())); });
  record_result(name, reading * 1e3, "ms", "reading the same file's bytes", bytes * 1e3, bytes / reading);
}

void BM_AuditViewOverJunk(benchmark::State& state) {
  measure(state, "audit_view_1m_junk_lines", junk_log(), 30, 0);
}
BENCHMARK(BM_AuditViewOverJunk)->Unit(benchmark::kMillisecond);

void BM_AuditExportReadOfRecords(benchmark::State& state) {
  measure(state, "audit_export_read_1m_records", record_log(), 100000, 100000);
}
BENCHMARK(BM_AuditExportReadOfRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vyre::bench

BENCHMARK_MAIN();
