#pragma once

// The command line of pitchwork-setup.

#include <optional>
#include <string>
#include <vector>

namespace setup {

enum class Command { Ask, Status, Autostart, ProtonLink, Help, Version };

struct Options {
    Command command = Command::Ask;
    bool remove = false;
    std::string program;      // Pitchwork.exe to start; empty: the one beside this tool
    std::string configFolder; // the folder of Pitchwork.cfg; empty: the default
    std::string port;         // proton-link: the port; empty: a free one
    std::string year;         // "2020" or "2024"; empty: every installation
    std::vector<std::string> steamLibraries;
};

// Either options or the message of what is wrong with the line.
struct ParsedOptions {
    std::optional<Options> options;
    std::string error;
};

ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

std::string UsageText();

} // namespace setup
