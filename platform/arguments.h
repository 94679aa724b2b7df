#pragma once

// The program's arguments after its name, in UTF-8. Windows hands main its
// arguments in the ANSI code page, which cannot hold every path: there they
// come from GetCommandLineW and CommandLineToArgvW. Linux takes argv as it is.

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace platform
