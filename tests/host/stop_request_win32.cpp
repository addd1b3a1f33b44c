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

// The end of a pipe is its starter closing it, and the end of a console's input is the user's
// Ctrl+Z; NUL or a file ends at once, as a service manager, a CI step or nohup hands a program
// one, and there the end of the input asks for nothing.
bool input_end_is_a_stop_request(HANDLE input) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(input);
  if (type == FILE_TYPE_PIPE) return true;
  DWORD mode = 0;
  return type == FILE_TYPE_CHAR && GetConsoleMode(input, &mode);
}

}  // namespace

const char* stop_request_help() {
  return "Stops when its standard input ends, if that input is a pipe (its starter closes its end)\n"
         "or a console (Ctrl+Z, then Enter); and on a console's Ctrl+C, Ctrl+Break or close,\n"
         "which is the only way to stop it when its input is NUL or a file.\n";
}

void prepare_stop_request() {
  (void)stop_event();
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

void wait_for_stop_request() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // The reader is never joined: the process ends while it may still wait in ReadFile.
  if (input_end_is_a_stop_request(input)) {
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
