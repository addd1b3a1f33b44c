// handle_probe: writes "reached" to the handle whose number it is given, which it can only do
// when it inherited that handle, and says on its standard output that it ran. The child process
// tests start it to see which handles a child receives.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto value = static_cast<std::uintptr_t>(std::strtoull(argv[1], nullptr, 10));
  DWORD written = 0;
  (void)WriteFile(reinterpret_cast<HANDLE>(value), "reached", 7, &written, nullptr);
  std::printf("probe ran\n");
  return 0;
}
