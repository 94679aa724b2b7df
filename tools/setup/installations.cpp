/*
 * Finds the simulator folders that hold the start list. FindInstallations tries four known places
 * under the roaming and local application-data folders and keeps those that exist;
 * FindProtonInstallations runs the same search inside each Proton prefix of each Steam library,
 * with '/' as separator, and records the prefix's drive_c. SteamLibraries gathers those libraries
 * from the usual Steam folders under home, the libraryfolders.vdf files in them and the extra
 * folders given, and WindowsPathInPrefix turns a Linux path into the form a program inside a
 * prefix uses.
 */
#include "tools/setup/installations.h"

#include "platform/file_store.h"

#include <algorithm>
#include <set>

namespace setup {

namespace {

enum class Base { Roaming, Local };

struct KnownPlace {
    const char* year;
    const char* edition;
    Base base;
    const char* relative; // '/' between folders
};

// The order here is the order of the results; relative paths use '/', which Join turns into the
// separator asked for.
constexpr KnownPlace kPlaces[] = {
    {"2020", "Steam", Base::Roaming, "Microsoft Flight Simulator"},
    {"2020", "Microsoft Store", Base::Local, "Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalCache"},
    {"2024", "Steam", Base::Roaming, "Microsoft Flight Simulator 2024"},
    {"2024", "Microsoft Store", Base::Local, "Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache"},
};

// Adds no second separator when folder already ends in one, backslash or '/':
// "/home/u/AppData/Roaming/" with '/' and "Microsoft Flight Simulator" gives one slash between
// them.
std::string Join(const std::string& folder, std::string relative, char separator) {
    std::replace(relative.begin(), relative.end(), '/', separator);
    if (!folder.empty() && (folder.back() == separator || folder.back() == '/')) {
        return folder + relative;
    }
    return folder + separator + relative;
}

} // namespace

std::vector<Installation> FindInstallations(const std::string& roamingAppData,
                                            const std::string& localAppData, char separator) {
    std::vector<Installation> found;
    for (const KnownPlace& place : kPlaces) {
        const std::string& base = place.base == Base::Roaming ? roamingAppData : localAppData;
        // An empty base folder is skipped rather than joined into a path under the root.
        if (base.empty()) {
            continue;
        }
        const std::string folder = Join(base, place.relative, separator);
        if (platform::IsFolder(folder)) {
            found.push_back(
                {std::string("Microsoft Flight Simulator ") + place.year + " (" + place.edition + ")",
                 place.year,
                 folder,
                 {}});
        }
    }
    return found;
}

std::vector<Installation> FindProtonInstallations(const std::vector<std::string>& steamLibraries) {
    std::vector<Installation> found;
    for (const std::string& library : steamLibraries) {
        const std::string compatdata = library + "/steamapps/compatdata";
        // Each subfolder of compatdata is one prefix, named by its id; the search looks in that
        // prefix's steamuser AppData.
        for (const std::string& id : platform::SubfolderNames(compatdata)) {
            const std::string driveC = compatdata + "/" + id + "/pfx/drive_c";
            const std::string user = driveC + "/users/steamuser/AppData";
            for (Installation& installation : FindInstallations(user + "/Roaming", user + "/Local", '/')) {
                installation.name += " in Proton prefix " + id;
                installation.driveC = driveC;
                found.push_back(std::move(installation));
            }
        }
    }
    return found;
}

std::vector<std::string> LibraryPaths(const std::string& vdf) {
    // Quoted tokens with backslash escapes; a "path" key's value is the next token.
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < vdf.size(); ++i) {
        if (vdf[i] != '"') {
            continue;
        }
        std::string token;
        // A backslash keeps the next character as it is, so an escaped quote stays in the token; a
        // quote never closed ends the token at the end of the text.
        for (++i; i < vdf.size() && vdf[i] != '"'; ++i) {
            if (vdf[i] == '\\' && i + 1 < vdf.size()) {
                ++i;
            }
            token += vdf[i];
        }
        tokens.push_back(std::move(token));
    }
    std::vector<std::string> paths;
    // After a "path" key its value is stepped over, so a value that reads "path" is never taken as
    // a key. Example: tokens "1", "path", "/mnt/games", "label" give "/mnt/games".
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] == "path") {
            paths.push_back(tokens[i + 1]);
            ++i;
        }
    }
    return paths;
}

std::vector<std::string> SteamLibraries(const std::string& home, const std::vector<std::string>& extra) {
    std::vector<std::string> candidates;
    for (const char* root :
         {"/.steam/steam", "/.local/share/Steam", "/.var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
        const std::string folder = home + root;
        if (!platform::IsFolder(folder)) {
            continue;
        }
        candidates.push_back(folder);
        for (const char* list : {"/steamapps/libraryfolders.vdf", "/config/libraryfolders.vdf"}) {
            std::string text;
            if (platform::ReadWholeFile(folder + list, &text)) {
                for (std::string& path : LibraryPaths(text)) {
                    candidates.push_back(std::move(path));
                }
            }
        }
    }
    candidates.insert(candidates.end(), extra.begin(), extra.end());

    std::vector<std::string> libraries;
    std::set<std::string> seen;
    for (const std::string& candidate : candidates) {
        // Only folders that exist count, and two candidates with the same canonical path count
        // once, kept in the spelling first met.
        if (platform::IsFolder(candidate) && seen.insert(platform::CanonicalPath(candidate)).second) {
            libraries.push_back(candidate);
        }
    }
    return libraries;
}

std::string WindowsPathInPrefix(const std::string& linuxPath, const std::string& driveC) {
    std::string path = platform::CanonicalPath(linuxPath);
    const std::string drive = platform::CanonicalPath(driveC);
    std::string windows;
    // The character after the drive_c prefix must be '/' or the end, so a sibling such as drive_c2
    // falls to Z:. Example: drive_c/Pitchwork/Pitchwork.exe gives C:\Pitchwork\Pitchwork.exe,
    // drive_c itself gives C:\, and /opt/pw gives Z:\opt\pw.
    if (path.size() >= drive.size() && path.compare(0, drive.size(), drive) == 0 &&
        (path.size() == drive.size() || path[drive.size()] == '/')) {
        windows = "C:" + path.substr(drive.size());
        if (windows == "C:") {
            windows += '/';
        }
    } else {
        windows = "Z:" + path;
    }
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

} // namespace setup
