// The program's arguments as UTF-8 texts on every system.
#pragma once

#include <string>
#include <vector>

namespace zv::platform {

// The arguments after the program name. On Windows they are taken from the
// wide command line, since argv holds them in the ANSI code page, which
// cannot carry every path (and is not UTF-8 where it can).
std::vector<std::string> programArgs(int argc, char** argv);

}  // namespace zv::platform
