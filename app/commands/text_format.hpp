// Small text forms shared by the command layer's messages: a quoted, escaped rendering of a
// text (as argument errors and task failures show it) and the shortest round-trip rendering of
// a floating-point number. Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vyre {

// The text in double quotes, with quotes, backslashes and control characters escaped by a
// backslash ("\n", "\0", "\u{1b}"); every other character as it is.
std::string debug_quote(std::string_view text);

// The shortest text that reads back as `value`: "2.5", "1024.0", "1e20",
// "1.8446744073709552e19", "NaN", "inf".
std::string format_float_shortest(double value);

// The system's message for an error number followed by " (os error {code})", the form every
// I/O error takes on its way to the page.
std::string os_error_text(int code);

// The text with Unicode white space removed from both ends (UTF-8 in, UTF-8 out).
std::string trim_unicode_space(std::string_view text);

}  // namespace vyre
