#ifdef _WIN32
#include <windows.h>

#include <thread>

#include "stop_request.hpp"

namespace vyre::host {
namespace {

HANDLE stop_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_control(DWORD) {
  SetEvent(stop_event());
  return TRUE;
}

}  // namespace

void prepare_stop_request() {
  (void)stop_event();
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

void wait_for_stop_request() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Without a standard input only the console can stop the host. The reader is never joined:
  // the process ends while it may still wait in ReadFile.
  if (input != nullptr && input != INVALID_HANDLE_VALUE) {
    std::thread([input] {
      char buffer[256];
      DWORD read = 0;
      while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      }
      SetEvent(stop_event());
    }).detach();
  }
  WaitForSingleObject(stop_event(), INFINITE);
}

}  // namespace vyre::host
#endif  // _WIN32
