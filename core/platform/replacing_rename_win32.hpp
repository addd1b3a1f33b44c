// Renaming an open file through its own handle on Windows. A replacing rename uses POSIX
// semantics where the file system offers them, so a target held open by a viewer, an indexer
// or a reader of ours (sharing delete) still gives way; elsewhere the classic rename is used.
// A target held open without delete sharing (an open vault) never gives way: the rename fails.
// Stateless; usable from any thread.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string_view>

namespace vyre {

// Gives the file open as `file` (with DELETE access) the name `name`: relative to the held
// folder `folder`, or, with `folder` null, a plain name in the file's own folder. Without
// `replace_existing` any existing name is an error. Returns 0 or a system error code.
DWORD rename_open_file(HANDLE file, HANDLE folder, std::wstring_view name, bool replace_existing);

}  // namespace vyre

#endif  // _WIN32
