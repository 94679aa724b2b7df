/*
 * Reads pitchwork-setup's arguments into Options in one pass from left to right, and holds the
 * usage text the tool prints for help. Options keep their values as text; beyond being present,
 * only the values of --port and --sim are checked here, and a parse ends at the first error with a
 * message for the user.
 */
#include "tools/setup/options.h"

#include "tools/setup/server_list.h"

namespace setup {

std::string UsageText() {
    return "Usage: pitchwork-setup [COMMAND] [OPTIONS]\n"
           "\n"
           "Lets Pitchwork start with Microsoft Flight Simulator and, on Linux, reach a simulator\n"
           "running under Proton. Before it changes a file it copies it beside itself\n"
           "(NAME.pitchwork-backup); a file it cannot read is left as it is.\n"
           "\n"
           "Commands:\n"
           "  status        list the simulator installations found and whether their start\n"
           "                list (exe.xml) starts Pitchwork\n"
           "  autostart     add Pitchwork to the start list of each installation, or update\n"
           "                its entry (on Linux: of the simulators in Proton prefixes, for a\n"
           "                Pitchwork.exe run there; --program is needed)\n"
           "  proton-link   (Linux) add a server on 127.0.0.1 to the simulator's SimConnect.xml\n"
           "                in each Proton prefix and write the matching SimConnect.cfg beside\n"
           "                Pitchwork.cfg, so the native Pitchwork reaches the simulator\n"
           "  (none)        show the status, then ask before each change\n"
           "\n"
           "Options:\n"
           "  --remove               take Pitchwork's entries out again (autostart, proton-link)\n"
           "  --program PATH         the Pitchwork.exe to start (default: the one beside this tool)\n"
           "  --config-folder DIR    the folder of Pitchwork.cfg (default: the folder of\n"
           "                         Pitchwork.exe; for proton-link the current folder)\n"
           "  --port N               proton-link: the port (default: a free one, kept on reruns)\n"
           "  --sim 2020|2024        only that simulator's installations\n"
           "  --steam-library DIR    (Linux) also look in this Steam library folder; repeatable\n"
           "  --help                 show this text\n"
           "  --version              show the version\n";
}

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    bool commandSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Takes the next argument as the value and steps past it; a missing or empty next argument
        // is refused, so an empty --program path is an error rather than the default.
        const auto value = [&](std::string* into) {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                return false;
            }
            *into = arguments[++i];
            return true;
        };
        // Help and version end the parse at once, so later arguments are not looked at; any
        // argument before them has already passed, or the parse would have returned.
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            options.command = Command::Help;
            return {options, {}};
        }
        if (argument == "--version") {
            options.command = Command::Version;
            return {options, {}};
        }
        if (argument == "--remove") {
            options.remove = true;
        } else if (argument == "--program") {
            if (!value(&options.program)) {
                return {std::nullopt, "--program needs the path of Pitchwork.exe"};
            }
        } else if (argument == "--config-folder") {
            if (!value(&options.configFolder)) {
                return {std::nullopt, "--config-folder needs the folder of Pitchwork.cfg"};
            }
        } else if (argument == "--port") {
            // The port stays as text in options but must parse: "80" passes, "0" and "70000" do
            // not.
            if (!value(&options.port) || !ParsePort(options.port)) {
                return {std::nullopt, "--port needs a port number from 1 to 65535"};
            }
        } else if (argument == "--sim") {
            // --sim accepts exactly 2020 or 2024, the years the installation search knows.
            if (!value(&options.year) || (options.year != "2020" && options.year != "2024")) {
                return {std::nullopt, "--sim needs 2020 or 2024"};
            }
        } else if (argument == "--steam-library") {
            // Each --steam-library adds one folder; repeats are kept in order.
            std::string folder;
            if (!value(&folder)) {
                return {std::nullopt, "--steam-library needs a folder"};
            }
            options.steamLibraries.push_back(folder);
        } else if (!commandSeen &&
                   (argument == "status" || argument == "autostart" || argument == "proton-link")) {
            // Only the first command word is a command; a second one falls to the error below,
            // reported as an unknown option.
            commandSeen = true;
            options.command = argument == "status"      ? Command::Status
                              : argument == "autostart" ? Command::Autostart
                                                        : Command::ProtonLink;
        } else {
            // The message calls the argument a command until a command has been seen, and an
            // option afterwards.
            return {std::nullopt,
                    "unknown " + std::string(commandSeen ? "option" : "command") + " '" + argument + "'"};
        }
    }
    // Checked after the loop, so --remove may stand before or after its command; with no command
    // (Ask) or with status it is refused.
    if (options.remove && options.command != Command::Autostart && options.command != Command::ProtonLink) {
        return {std::nullopt, "--remove goes with autostart or proton-link"};
    }
    return {options, {}};
}

} // namespace setup
