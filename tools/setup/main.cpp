// pitchwork-setup: puts Pitchwork into the simulator's start list and, on
// Linux, links the native Pitchwork to a simulator under Proton.

#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/console_text.h"
#include "platform/folders.h"
#include "platform/known_folders.h"
#include "tools/setup/setup_tool.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::UseUtf8Console();
    const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);

    setup::Machine machine;
    (void)platform::RoamingAppDataFolder(&machine.roamingAppData);
    (void)platform::LocalAppDataFolder(&machine.localAppData);
    (void)platform::UserHomeFolder(&machine.home);
    (void)platform::ProgramFolder(&machine.programFolder);
    (void)platform::CurrentFolder(&machine.currentFolder);

    const setup::Console console{[](const std::string& text) {
                                     // Output that cannot be written is nothing the tool could report.
                                     (void)std::fwrite(text.data(), 1, text.size(), stdout);
                                     (void)std::fflush(stdout);
                                 },
                                 []() -> std::optional<std::string> {
                                     std::string line;
                                     if (!std::getline(std::cin, line)) {
                                         return std::nullopt;
                                     }
                                     if (!line.empty() && line.back() == '\r') {
                                         line.pop_back();
                                     }
                                     return line;
                                 }};
    const int code = setup::RunSetupTool(arguments, machine, console);

    // Started by a double click, the window would close before the user read it.
    if (arguments.empty() && platform::ConsoleClosesWithProgram()) {
        console.print("\nPress Enter to close");
        (void)console.readLine();
    }
    return code;
}
