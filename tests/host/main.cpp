// vyrestone-test-host: the real back end on a loopback HTTP port, for tests and browser runs.
// Prints "READY <port> <token>" as its first line, then serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "test_host.hpp"

int main() {
  // Signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto* host = new vyre::host::TestHost(vyre::host::make_token());
  if (auto failed = host->start()) {
    std::fprintf(stderr, "vyrestone-test-host: %s\n", failed->c_str());
    return 1;
  }
  std::printf("READY %u %s\n", static_cast<unsigned>(host->port()), host->token().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  // Like the desktop application, nothing is torn down at exit: open vault files are released
  // by the system.
  std::fflush(stdout);
  _exit(0);
}
