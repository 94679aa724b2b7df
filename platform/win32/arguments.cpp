/*
 * Gives the arguments after the program name, split from the wide command line and narrowed,
 * falling back to argv when the command line cannot be split.
 */
#include "platform/arguments.h"

#include "platform/win32/wide_text.h"

#include <shellapi.h>
#include <windows.h>

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) {
            arguments.emplace_back(argv[i]);
        }
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win32::Narrow(wide[i]));
    }
    // The system allocates the whole argument array as one block, freed once every argument has
    // been narrowed.
    LocalFree(wide);
    return arguments;
}

} // namespace platform
