// The command line of a program started on Windows: each argument quoted so that the rules
// CommandLineToArgvW and the C runtime read it by give back exactly that argument. Pure
// function: safe from any thread.
#pragma once
#ifdef _WIN32

#include <string>
#include <vector>

namespace vyre {

// The program and each argument, quoted, separated by single blanks.
std::wstring windows_command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace vyre

#endif  // _WIN32
