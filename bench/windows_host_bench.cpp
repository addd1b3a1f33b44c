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
constexpr int UNLOCK_RUNS = 9;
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

fs::path vault_of(const HostUnderTest& host) { return host.work() / "bench.vyre"; }

json unlock_args(const HostUnderTest& host) {
  return {{"path", host.host_path(vault_of(host))}, {"password", PASSWORD}};
}

void create_vault(const HostUnderTest& host) {
  timed(host, "create_vault", {{"req", {{"path", host.host_path(vault_of(host))}, {"password", PASSWORD},
                                        {"sizeMb", (IMPORT_BYTES >> 20) + 128}, {"name", "bench"}}}});
  timed(host, "lock_vault", json::object());
}

// Milliseconds of one unlock of the host's vault, locked again afterwards.
double timed_unlock(const HostUnderTest& host) {
  const double ms = timed(host, "unlock_vault", unlock_args(host)) * 1000;
  timed(host, "lock_vault", json::object());
  return ms;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void measure_transfers(const HostUnderTest& host, const fs::path& source, Figures& figures) {
  timed(host, "unlock_vault", unlock_args(host));
  figures.import_s = timed(host, "import_paths", {{"paths", {host.host_path(source)}}, {"dest", ""}});
  figures.export_s = timed(host, "export_entries", {{"entries", {source.filename().string()}},
                                                    {"destDir", host.host_path(host.work() / "out")}});
  timed(host, "lock_vault", json::object());
  std::error_code ec;
  fs::remove(vault_of(host), ec);
  fs::remove_all(host.work() / "out", ec);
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

  // Both hosts run throughout, but one command at a time, so neither measures while the other
  // works. The unlocks alternate between the two (which one goes first alternates too): a
  // machine whose speed drifts during the run slows both alike.
  HostUnderTest linux_host(HostUnderTest::System::Linux, VYRE_TEST_HOST_BINARY, "", HostUnderTest::Prefix::SetUpFirst);
  HostUnderTest windows_host(HostUnderTest::System::Windows, windows_program, "", HostUnderTest::Prefix::SetUpFirst);
  for (const HostUnderTest* host : {&linux_host, &windows_host}) {
    if (host->start_failure()) {
      std::fprintf(stderr, "windows_host_bench: %s\n", host->start_failure()->c_str());
      return 1;
    }
    create_vault(*host);
  }
  Figures linux_figures, windows_figures;
  std::vector<double> linux_unlocks, windows_unlocks;
  for (int run = 0; run < UNLOCK_RUNS; ++run) {
    const bool linux_first = run % 2 == 0;
    if (linux_first) linux_unlocks.push_back(timed_unlock(linux_host));
    windows_unlocks.push_back(timed_unlock(windows_host));
    if (!linux_first) linux_unlocks.push_back(timed_unlock(linux_host));
  }
  linux_figures.unlock_ms = median(linux_unlocks);
  windows_figures.unlock_ms = median(windows_unlocks);
  measure_transfers(linux_host, source, linux_figures);
  measure_transfers(windows_host, source, windows_figures);
  report("unlock (median of " + std::to_string(UNLOCK_RUNS) + ")", windows_figures.unlock_ms, linux_figures.unlock_ms, "ms", 1.2);
  report("import of 1 GiB", windows_figures.import_s, linux_figures.import_s, "s", 2.0);
  report("export of 1 GiB", windows_figures.export_s, linux_figures.export_s, "s", 2.0);
  return 0;
}
