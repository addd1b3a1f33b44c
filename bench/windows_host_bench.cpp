// The Windows build under Wine against the Linux build, in the same run on the same machine:
// unlock with the product's Argon2id costs, and the import and export of one 1 GiB file, each
// timed through the loopback test host of each build (the same commands, the same HTTP client).
// Wine's own overhead is part of every Windows figure; the set-up of its new prefix is not (it
// ends before the Windows host starts). The Windows host is named by VYRE_BENCH_WINDOWS_HOST;
// without it nothing is measured.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_results.hpp"
#include "tests/e2e/host_under_test.hpp"

namespace {

using vyre::e2e::HostUnderTest;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint64_t IMPORT_BYTES = 1ull << 30;
constexpr int UNLOCK_RUNS = 5;
constexpr char PASSWORD[] = "benchmark password";

struct Figures {
  double unlock_ms = 0;  // median
  double import_s = 0;
  double export_s = 0;
};

// Seconds taken by one command; stops the program when it fails, since every later figure
// would be wrong.
double timed(const HostUnderTest& host, const std::string& cmd, const json& args) {
  const auto start = std::chrono::steady_clock::now();
  const json answer = host.invoke(cmd, args);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (answer.value("ok", false) != true) {
    std::fprintf(stderr, "%s host: %s failed: %s\n", host.name(), cmd.c_str(), answer.dump().c_str());
    std::exit(1);
  }
  return seconds;
}

// A file of incompressible bytes, written once and read by both hosts.
void write_source(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(5);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t written = 0; written < IMPORT_BYTES; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

Figures measure(HostUnderTest& host, const fs::path& source) {
  Figures figures;
  const fs::path vault = host.work() / "bench.vyre";
  const json unlock = {{"path", host.host_path(vault)}, {"password", PASSWORD}};
  timed(host, "create_vault", {{"req", {{"path", host.host_path(vault)}, {"password", PASSWORD},
                                        {"sizeMb", (IMPORT_BYTES >> 20) + 128}, {"name", "bench"}}}});
  timed(host, "lock_vault", json::object());
  std::vector<double> unlocks;
  for (int i = 0; i < UNLOCK_RUNS; ++i) {
    unlocks.push_back(timed(host, "unlock_vault", unlock) * 1000);
    timed(host, "lock_vault", json::object());
  }
  std::ranges::sort(unlocks);
  figures.unlock_ms = unlocks[unlocks.size() / 2];

  timed(host, "unlock_vault", unlock);
  figures.import_s = timed(host, "import_paths", {{"paths", {host.host_path(source)}}, {"dest", ""}});
  figures.export_s = timed(host, "export_entries", {{"entries", {source.filename().string()}},
                                                    {"destDir", host.host_path(host.work() / "out")}});
  timed(host, "lock_vault", json::object());
  std::error_code ec;
  fs::remove(vault, ec);
  fs::remove_all(host.work() / "out", ec);
  return figures;
}

void report(const std::string& what, double windows, double linux_figure, const std::string& unit, double target) {
  // As for every latency here, a ratio above 1 means faster than the baseline; the slowdown is
  // its inverse, the figure the target bounds.
  vyre::bench::record_result("windows build under Wine: " + what, windows, unit, "linux build: " + what,
                             linux_figure, linux_figure / windows);
  std::printf("  slowdown %.2fx (target at most %.1fx)%s\n", windows / linux_figure, target,
              windows / linux_figure <= target ? "" : "  ABOVE TARGET");
}

}  // namespace

int main() {
  const char* windows_program = std::getenv("VYRE_BENCH_WINDOWS_HOST");
  if (windows_program == nullptr || *windows_program == '\0') {
    std::printf("windows_host_bench: no Windows host named (VYRE_BENCH_WINDOWS_HOST); nothing measured\n");
    return 0;
  }
  vyre::e2e::WorkFolder data("vyre-wine-bench");
  const fs::path source = data / "one-gib.bin";
  write_source(source);

  // One host at a time, so neither measures while the other works.
  Figures linux_figures, windows_figures;
  for (const auto system : {HostUnderTest::System::Linux, HostUnderTest::System::Windows}) {
    HostUnderTest host(system, system == HostUnderTest::System::Linux ? VYRE_TEST_HOST_BINARY : windows_program, "",
                       HostUnderTest::Prefix::SetUpFirst);
    if (host.start_failure()) {
      std::fprintf(stderr, "windows_host_bench: %s\n", host.start_failure()->c_str());
      return 1;
    }
    (system == HostUnderTest::System::Linux ? linux_figures : windows_figures) = measure(host, source);
  }
  report("unlock (median of 5)", windows_figures.unlock_ms, linux_figures.unlock_ms, "ms", 1.2);
  report("import of 1 GiB", windows_figures.import_s, linux_figures.import_s, "s", 2.0);
  report("export of 1 GiB", windows_figures.export_s, linux_figures.export_s, "s", 2.0);
  return 0;
}
