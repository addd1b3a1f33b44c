// The Windows seam tests' entry: GoogleTest's own, after the program has had its chance to serve
// as the proxy script child the proxy look-up's tests start (proxy_script_child_win32.hpp).
#include <gtest/gtest.h>

#include "app/platform/proxy_script_child_win32.hpp"

int main(int argc, char** argv) {
  vyre::win32::serve_as_proxy_script_child_if_started_so();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
