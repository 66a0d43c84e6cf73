#pragma once
// The process's environment and command line as UTF-8, read through the wide
// API: the narrow one gives them in the ANSI code page, which cannot hold
// every name a user's folder or a file may have.

#include <string>
#include <vector>

namespace mh::platform::win32 {

// The variable's value as UTF-8 (the name compared without case, as Windows
// does); nullptr when it is not set. The text stays valid for the process's
// life: each distinct value is kept once.
const char* environment_variable(const char* name);

// The process's arguments as UTF-8, the program's name first, split from its
// wide command line by the system's rules.
std::vector<std::string> command_line_arguments();

}  // namespace mh::platform::win32
