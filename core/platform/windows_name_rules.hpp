// Which file names Windows programs cannot open although the file system stores them: names
// ending in a dot or a space, which the Win32 layer strips, and the reserved device names, which
// it turns into devices. Only the Windows output layer refuses them; the rule is a pure function
// so it can be checked anywhere. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace vyre {

enum class WindowsNameFault : std::uint8_t { None, EndsInDotOrSpace, ReservedDeviceName };

// The fault of a single name component. A device name is reserved in any letter case, with any
// extension ("nul.txt", "LPT9.tar.gz") and with blanks before the extension ("con .txt"); the
// names are CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (the digits 1 to 3 also as the
// superscripts ¹ ² ³, which Windows counts as digits there), CONIN$ and CONOUT$.
WindowsNameFault windows_name_fault(std::wstring_view name);

}  // namespace vyre
