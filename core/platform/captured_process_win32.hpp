// Running a system program on Windows and taking what it prints. The child is handed its own
// output pipe and an empty input and nothing else of this process: no other handle, inheritable
// or not, reaches it. Safe from any thread; blocks until the program ends.
#pragma once
#ifdef _WIN32

#include <optional>
#include <string>
#include <vector>

namespace vyre {

// Runs the program (a full path) with the arguments, without a window and with NUL as its input,
// waits for it, and returns what it wrote to its standard output and error; nothing when it
// could not be started.
std::optional<std::string> run_captured(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace vyre

#endif  // _WIN32
