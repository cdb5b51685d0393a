// ProgramArguments: a program's command line as UTF-8 text on every system.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments main() was given, the program's name first, each as UTF-8. On
// POSIX they are argv as it is; on Windows they come from the wide command line,
// so that names beyond the ANSI code page arrive whole.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace platform
