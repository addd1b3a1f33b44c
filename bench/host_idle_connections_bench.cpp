// A command's latency through the loopback test host while 1000 connections that have not sent
// a whole request head are held open (half silent, half part-way through a request line),
// against the same with none: such connections should cost the host no server thread, so the
// ratio should stay near 1. The Linux host always; the Windows host under Wine too when
// VYRE_BENCH_WINDOWS_HOST names it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_results.hpp"
#include "tests/e2e/host_under_test.hpp"

namespace {

using vyre::e2e::HostUnderTest;

constexpr int IDLE_CONNECTIONS = 1000;
constexpr int RUNS = 31;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Milliseconds of "get_settings" on a new connection, the median of RUNS; negative when one failed.
double median_command_ms(const HostUnderTest& host) {
  std::vector<double> ms;
  for (int run = 0; run < RUNS; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = host.invoke("get_settings");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (answer.value("ok", false) != true) return -1;
  }
  std::ranges::sort(ms);
  return ms[ms.size() / 2];
}

bool measure(HostUnderTest::System system, const std::string& program) {
  // The host's waits for a request are set long, so none of the held connections is closed
  // while the commands are timed.
  HostUnderTest host(system, program, HostUnderTest::TEST_KDF, HostUnderTest::Prefix::SetUpFirst,
                     HostUnderTest::Input::Pipe, {"VYRE_TEST_CONNECTION_WAIT_S=600"});
  if (host.start_failure()) {
    std::fprintf(stderr, "host_idle_connections_bench: %s\n", host.start_failure()->c_str());
    return false;
  }
  const double none_ms = median_command_ms(host);
  std::vector<int> held;
  for (int i = 0; i < IDLE_CONNECTIONS; ++i) {
    const int fd = connect_to(host.port());
    if (fd < 0) break;
    if (i % 2 == 1) ::send(fd, "POST /inv", 9, MSG_NOSIGNAL);
    held.push_back(fd);
  }
  const double held_ms = median_command_ms(host);
  for (int fd : held) ::close(fd);
  if (none_ms < 0 || held_ms < 0 || held.size() != IDLE_CONNECTIONS) {
    std::fprintf(stderr, "host_idle_connections_bench: %s host: a command failed or a connection was refused\n",
                 host.name());
    return false;
  }
  // A latency: a ratio above 1 means faster than the baseline.
  vyre::bench::record_result(std::string(host.name()) + " host: command with 1000 idle connections held",
                             held_ms, "ms", "the same with none held", none_ms, none_ms / held_ms);
  return true;
}

}  // namespace

int main() {
  bool measured = measure(HostUnderTest::System::Linux, VYRE_TEST_HOST_BINARY);
  if (const char* windows = std::getenv("VYRE_BENCH_WINDOWS_HOST"); windows != nullptr && *windows != '\0')
    measured = measure(HostUnderTest::System::Windows, windows) && measured;
  return measured ? 0 : 1;
}
