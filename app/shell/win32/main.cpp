#include <windows.h>

#include "app/shell/win32/run.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return vyre::win32::run(); }
