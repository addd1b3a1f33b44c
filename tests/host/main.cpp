// vyrestone-test-host: the real back end on a loopback HTTP port, for tests and browser runs.
// Prints "READY <port> <token>" as its first line, then serves until asked to stop
// (stop_request.hpp); "--help" says how.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include "app/platform/proxy_script_child_win32.hpp"
#endif
#include "stop_request.hpp"
#include "test_host.hpp"

int main(int argc, char** argv) {
#ifdef _WIN32
  vyre::win32::serve_as_proxy_script_child_if_started_so();
#endif
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf(
        "vyrestone-test-host: the back end on a loopback HTTP port, for tests and browser runs.\n"
        "Prints \"READY <port> <token>\" as its first line; requests carry the token in X-Vyre-Token.\n%s",
        vyre::host::stop_request_help());
    return 0;
  }
  vyre::host::prepare_stop_request();

  auto* host = new vyre::host::TestHost(vyre::host::make_token());
  if (auto failed = host->start()) {
    std::fprintf(stderr, "vyrestone-test-host: %s\n", failed->c_str());
    return 1;
  }
  std::printf("READY %u %s\n", static_cast<unsigned>(host->port()), host->token().c_str());
  std::fflush(stdout);

  vyre::host::wait_for_stop_request();
  // Like the desktop application, nothing is torn down at exit: open vault files are released
  // by the system.
  std::fflush(stdout);
  std::_Exit(0);
}
