// name_racer: the second process of the rename race tests. It moves a file onto another name and
// back, as fast as it can, until the named event it is given is set or a bound of tries is
// reached. It sets a second named event once its first try is done, and prints how many moves
// went through and how many were refused.
// Usage: name_racer FROM TO STARTED-EVENT STOP-EVENT [MODE [PACE-SEMAPHORE]]. MODE says which
// moves replace what is at their name: "both" (the default, as rename does), "none" (each move only
// onto a free name, each tried on its own), or "onto" (only the move onto TO replaces). With a
// semaphore named, each try first takes one of its units, waiting for one (or for the stop): the
// test hands out tries as it goes. Exit code 0, or 3 when a file it moved could not be brought
// back to FROM (in the default mode).
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 5 || argc > 7) return 2;
  const wchar_t* from = argv[1];
  const wchar_t* to = argv[2];
  const wchar_t* mode = argc >= 6 ? argv[5] : L"both";
  const HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  const HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
  const HANDLE pace = argc == 7 ? OpenSemaphoreW(SYNCHRONIZE, FALSE, argv[6]) : nullptr;
  if (started == nullptr || stop == nullptr || (argc == 7 && pace == nullptr)) return 2;
  // Whether to make one more try: not once stopped; when paced, once a unit is taken.
  const auto go_on = [stop, pace] {
    if (pace == nullptr) return WaitForSingleObject(stop, 0) == WAIT_TIMEOUT;
    const HANDLE either[] = {stop, pace};
    return WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
  };
  const bool both = std::wcscmp(mode, L"both") == 0;
  const DWORD onto_flags = std::wcscmp(mode, L"none") == 0 ? 0 : MOVEFILE_REPLACE_EXISTING;
  unsigned long moved = 0;
  unsigned long refused = 0;
  for (unsigned long tries = 0; tries < 2'000'000 && go_on(); ++tries) {
    if (MoveFileExW(from, to, onto_flags)) {
      ++moved;
      if (both) {
        int back = 0;
        while (!MoveFileExW(to, from, MOVEFILE_REPLACE_EXISTING)) {
          if (++back == 100'000) return 3;
        }
      }
    } else {
      ++refused;
    }
    // Back only onto a free name: whatever is at TO then, ours or not.
    if (!both && MoveFileExW(to, from, 0)) ++moved;
    if (tries == 0) SetEvent(started);
  }
  std::printf("name_racer: %lu moved, %lu refused\n", moved, refused);
  return 0;
}
