/*
 * Handles stop requests on POSIX: prepare_stop_request blocks SIGTERM and SIGINT so later threads
 * inherit the mask, and wait_for_stop_request takes one of them with sigwait.
 */
#ifndef _WIN32
#include <csignal>

#include "stop_request.hpp"

namespace vyre::host {
namespace {

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

const char* stop_request_help() { return "Stops on SIGTERM or SIGINT (Ctrl+C); its standard input is not read.\n"; }

void prepare_stop_request() {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A write to a closed connection then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

void wait_for_stop_request() {
  const sigset_t signals = stop_signals();
  int received = 0;
  sigwait(&signals, &received);
}

}  // namespace vyre::host
#endif  // _WIN32
