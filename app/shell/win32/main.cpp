/*
 * Program entry: the proxy-script child check runs first, then run() builds the shell and returns
 * the exit code.
 */
#include <windows.h>

#include "app/platform/proxy_script_child_win32.hpp"
#include "app/shell/win32/run.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  vyre::win32::serve_as_proxy_script_child_if_started_so();
  return vyre::win32::run();
}
