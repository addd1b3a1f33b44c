// name_racer: the second process of the rename race tests. It moves a file onto another name and
// back (each move replacing whatever is at the name, as rename does), as fast as it can, until the
// named event it is given is set or a bound of tries is reached. It sets a second named event once
// its first try is done, and prints how many moves went through and how many were refused.
// Usage: name_racer FROM TO STARTED-EVENT STOP-EVENT. Exit code 0, or 3 when a file it moved
// could not be brought back to FROM.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const wchar_t* from = argv[1];
  const wchar_t* to = argv[2];
  const HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  const HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
  if (started == nullptr || stop == nullptr) return 2;
  constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING;
  unsigned long moved = 0;
  unsigned long refused = 0;
  for (unsigned long tries = 0; tries < 2'000'000 && WaitForSingleObject(stop, 0) == WAIT_TIMEOUT; ++tries) {
    if (MoveFileExW(from, to, kReplace)) {
      ++moved;
      int back = 0;
      while (!MoveFileExW(to, from, kReplace)) {
        if (++back == 100'000) return 3;
      }
    } else {
      ++refused;
    }
    if (tries == 0) SetEvent(started);
  }
  std::printf("name_racer: %lu moved, %lu refused\n", moved, refused);
  return 0;
}
