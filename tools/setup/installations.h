#pragma once

// Where the simulators keep their start lists: the Steam and Microsoft Store
// editions of 2020 and 2024 under the user's application-data folders, on
// Windows directly and on Linux inside every Steam Proton prefix.

#include <string>
#include <vector>

namespace setup {

struct Installation {
    std::string name;   // "Microsoft Flight Simulator 2020 (Steam)", with the prefix on Linux
    std::string year;   // "2020" or "2024"
    std::string folder; // the folder that holds exe.xml (and UserCfg.opt)
    std::string driveC; // Linux: the Proton prefix's drive_c; empty on Windows
};

// An installation is each of the four folders that exists.
std::vector<Installation> FindInstallations(const std::string& roamingAppData,
                                            const std::string& localAppData, char separator);

// The installations inside the Proton prefixes of the Steam libraries.
std::vector<Installation> FindProtonInstallations(const std::vector<std::string>& steamLibraries);

// The Steam libraries of a Linux user: the usual Steam folders under home that
// exist, the libraries their libraryfolders.vdf lists, and the extra ones;
// each once, however it is reached.
std::vector<std::string> SteamLibraries(const std::string& home, const std::vector<std::string>& extra);

// The "path" values of a libraryfolders.vdf text.
std::vector<std::string> LibraryPaths(const std::string& vdf);

// A Linux path as the programs inside the prefix see it: under drive_c as C:,
// anywhere else through Wine's Z: drive.
std::string WindowsPathInPrefix(const std::string& linuxPath, const std::string& driveC);

} // namespace setup
