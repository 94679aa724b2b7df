#pragma once

// pitchwork-setup from its arguments to its exit code: 0 when everything
// asked for is done (or was so already), 1 when a file was left unchanged or
// nothing was found, 2 for a command line it does not understand.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace setup {

// What the machine offers, gathered by main from the platform (tests give fakes).
struct Machine {
    std::string roamingAppData; // Windows
    std::string localAppData;   // Windows
    std::string home;           // Linux: where the Steam folders are
    std::string programFolder;  // the folder of pitchwork-setup
    std::string currentFolder;
};

struct Console {
    std::function<void(const std::string&)> print;
    std::function<std::optional<std::string>()> readLine; // none at the end of input
};

int RunSetupTool(const std::vector<std::string>& arguments, const Machine& machine, const Console& console);

} // namespace setup
