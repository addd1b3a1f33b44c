// The names the Windows output layer refuses because Windows programs cannot open them; a pure
// rule, checked on every system.
#include "core/platform/windows_name_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyre {
namespace {

TEST(WindowsNameRules, NamesWindowsProgramsCannotOpenAreTold) {
  using enum WindowsNameFault;
  struct Case {
    std::wstring_view name;
    WindowsNameFault fault;
  };
  const Case cases[] = {
      {L"report.txt.", EndsInDotOrSpace},
      {L"report.txt ", EndsInDotOrSpace},
      {L"...", EndsInDotOrSpace},
      {L"   ", EndsInDotOrSpace},
      {L"CON", ReservedDeviceName},
      {L"con", ReservedDeviceName},
      {L"nul.txt", ReservedDeviceName},
      {L"Aux.tar.gz", ReservedDeviceName},
      {L"prn", ReservedDeviceName},
      {L"COM1", ReservedDeviceName},
      {L"LPT9.log", ReservedDeviceName},
      {L"com\u00B9.txt", ReservedDeviceName},  // superscript one
      {L"LPT\u00B3", ReservedDeviceName},
      {L"con .txt", ReservedDeviceName},       // blanks before the extension are ignored
      {L"CONIN$", ReservedDeviceName},
      {L"conout$.txt", ReservedDeviceName},
      {L"COM0", None},
      {L"LPT0.log", None},
      {L"COM10", None},
      {L"COM\u2074", None},                     // superscript four is no port digit
      {L"CONX", None},
      {L"con1", None},
      {L"xcon", None},
      {L" con", None},
      {L"con_backup.txt", None},
      {L".hidden", None},
      {L"report.txt", None},
      {L"\u6587\u4EF6.txt", None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    EXPECT_EQ(windows_name_fault(c.name), c.fault);
  }
}

}  // namespace
}  // namespace vyre
