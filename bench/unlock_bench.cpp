// Unlock latency with the product's Argon2id costs against the bare key derivation done by
// the reference `argon2` command-line tool with the same costs, both measured in this run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_results.hpp"
#include "bench/capture_reporter.hpp"
#include "core/create_container.hpp"
#include "core/vault.hpp"

// Passed to posix_spawnp so that argon2 inherits this process's environment.
extern char** environ;

namespace {

// sizeof PASSWORD - 1 is its length without the terminating NUL, which is the count of bytes sent
// to argon2's stdin.
constexpr char PASSWORD[] = "benchmark password";

std::filesystem::path vault_path() {
  // The vault is created once, on first call, and no kdf is given, unlike the other vaults created
  // in these benchmarks; a failed creation aborts because no unlock could run.
  static const std::filesystem::path path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("vyre-unlock-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto p = dir / "bench.vyre";
    auto v = vyre::create_container({.path = p, .password = PASSWORD, .size_mb = 16, .name = "bench"});
    if (!v) std::abort();
    return p;
  }();
  return path;
}

void BM_Unlock(benchmark::State& state) {
  const auto path = vault_path();
  for (auto _ : state) {
    auto v = vyre::unlock_container(path, PASSWORD, std::nullopt);
    if (!v) {
      state.SkipWithError(vyre::format_vault_error(v.error()).c_str());
      return;
    }
    // Reading manifest.g keeps the unlocked result from being optimized away.
    benchmark::DoNotOptimize(v->manifest.g);
    // Each iteration drops its vault, so the timing includes drop_vault and no unlocked vault
    // outlives its iteration.
    vyre::drop_vault(std::move(*v));
  }
}

// One run of `argon2 <salt> -id -t 3 -k 65536 -p 4 -l 32 -r` with the password on stdin.
bool run_argon2_cli() {
  int in[2];
  // in[0] becomes the child's stdin, and in[1] is closed in the child so it sees end of input once
  // the parent closes its end.
  if (::pipe(in) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  // The hash output goes to /dev/null so it stays out of the benchmark's console output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The costs come from DEFAULT_KDF_PARAMS so the tool works as hard as unlock; -k takes the
  // memory in KiB, -l 32 sets a 32-byte output, and -r prints only the raw hash.
  const auto m = std::to_string(vyre::DEFAULT_KDF_PARAMS.m_cost);
  const auto t = std::to_string(vyre::DEFAULT_KDF_PARAMS.t_cost);
  const auto p = std::to_string(vyre::DEFAULT_KDF_PARAMS.p_cost);
  const char* argv[] = {"argon2", "saltsaltsaltsalt", "-id", "-t", t.c_str(), "-k", m.c_str(),
                        "-p", p.c_str(), "-l", "32", "-r", nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "argon2", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  // The password is written only when the child started, and closing in[1] afterwards gives the
  // child end of input.
  if (rc == 0) (void)!::write(in[1], PASSWORD, sizeof PASSWORD - 1);
  ::close(in[1]);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The run counts as a success only on a normal exit with status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Argon2Cli(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_argon2_cli()) {
      state.SkipWithError("argon2 command-line tool failed");
      return;
    }
  }
}

// Both benchmarks use 10 iterations and real time, which produces the names main looks up.
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Argon2Cli)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vyre::bench::CaptureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double unlock_ms = reporter.seconds("BM_Unlock/iterations:10/real_time") * 1e3;
  const double cli_ms = reporter.seconds("BM_Argon2Cli/iterations:10/real_time") * 1e3;
  // The ratio is cli over unlock, so above 1 means a full unlock took less time than the bare key
  // derivation.
  if (unlock_ms > 0 && cli_ms > 0)
    vyre::bench::record_result("unlock_latency_default_costs", unlock_ms, "ms",
                               "argon2 CLI, same costs (65536 KiB, t=3, p=4)", cli_ms, cli_ms / unlock_ms);
  std::error_code ec;
  // Removes the pid-named folder that holds the vault; if no benchmark ran, calling vault_path()
  // here creates the vault first.
  std::filesystem::remove_all(vault_path().parent_path(), ec);
  benchmark::Shutdown();
  return 0;
}
