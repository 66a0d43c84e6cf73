#pragma once
// A Windows command line from an argument list. A Windows program receives one
// text and splits it itself; the C runtime and CommandLineToArgvW split it by
// the same rules, which the quoting here inverts, so each argument arrives as
// it was given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mh::platform::win32 {

// One argument (not the program) as it is written into the command line: as it
// is when it is not empty and holds no white space or quotation mark; otherwise
// between quotation marks, with every quotation mark and the backslashes before
// it, and the backslashes at the end, escaped.
std::wstring quote_argument(std::wstring_view argument);

// The program between quotation marks (the first word of a command line is
// read without escapes), then each argument quoted, separated by spaces. None
// when the program holds a quotation mark or anything holds a NUL, which no
// command line can carry.
std::optional<std::wstring> command_line(std::wstring_view program,
                                         const std::vector<std::wstring>& arguments);

}  // namespace mh::platform::win32
