/*
 * Decides whether one name component is refused on Windows. A trailing dot or space is tested on
 * the whole name first. Otherwise the part before the first dot, with trailing blanks removed, is
 * compared with the reserved device names, folding ASCII letters only.
 */
#include "core/platform/windows_name_rules.hpp"

#include <algorithm>
#include <array>

namespace vyre {
namespace {

// Only a to z are folded, so a non-ASCII letter never matches a device name in another case.
wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool equal_ascii_case_blind(std::wstring_view a, std::wstring_view b) {
  return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) { return ascii_upper(x) == ascii_upper(y); });
}

// Zero is not a port digit, so COM0 and LPT0 stay ordinary names here.
bool port_digit(wchar_t c) { return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3'; }

bool reserved_device_name(std::wstring_view stem) {
  constexpr std::array<std::wstring_view, 6> whole = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::ranges::any_of(whole, [&](std::wstring_view name) { return equal_ascii_case_blind(stem, name); })) {
    return true;
  }
  // A port name is exactly four characters: "com1" and "LPT²" match, "COM10" and "COM" do not.
  return stem.size() == 4 && (equal_ascii_case_blind(stem.substr(0, 3), L"COM") ||
                              equal_ascii_case_blind(stem.substr(0, 3), L"LPT")) &&
         port_digit(stem[3]);
}

}  // namespace

WindowsNameFault windows_name_fault(std::wstring_view name) {
  // An empty name passes this test and leaves an empty stem, which matches no device name, so it
  // comes back as None.
  if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) return WindowsNameFault::EndsInDotOrSpace;
  // The Win32 layer reads a device name up to the first dot and ignores blanks before it.
  std::wstring_view stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  return reserved_device_name(stem) ? WindowsNameFault::ReservedDeviceName : WindowsNameFault::None;
}

}  // namespace vyre
