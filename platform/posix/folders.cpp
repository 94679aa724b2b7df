/*
 * Finds folders on POSIX systems: a shared folder from XDG_CONFIG_DIRS, the user's documents
 * folder, the working folder, and a folder joined with a name. The home folder comes from HOME, or
 * else from the password database; the documents folder is read from user-dirs.dirs under
 * XDG_CONFIG_HOME or ~/.config, falling back to ~/Documents. Returned folders have no trailing
 * slashes.
 */
#include "platform/folders.h"

#include "platform/settings_file.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace platform {

namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

bool HomeFolder(std::string* home) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
    const char* variable = std::getenv("HOME");
    if (IsAbsolute(variable)) {
        *home = variable;
        return true;
    }
    // A fixed buffer: an entry larger than it makes getpwuid_r fail, and the home folder is then
    // not found.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir)) {
        *home = found->pw_dir;
        return true;
    }
    return false;
}

std::string WithoutTrailingSlashes(std::string folder) {
    // The size check keeps the root: "/" stays "/", while "/home/a//" becomes "/home/a".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: a double-quoted path that is
// absolute or starts with $HOME; a backslash takes the next character as it is.
bool DocumentsFromUserDirs(const std::string& configHome, const std::string& home, std::string* folder) {
    const std::optional<std::string> text = ReadSettingsFile(configHome + "/user-dirs.dirs");
    if (!text) {
        return false;
    }
    std::istringstream file(*text);
    std::string line;
    bool found = false;
    while (std::getline(file, line)) {
        std::size_t at = line.find_first_not_of(" \t");
        static const std::string kKey = "XDG_DOCUMENTS_DIR=\"";
        // Leading blanks are skipped, so an indented key still matches; comment lines starting
        // with '#' never do.
        if (at == std::string::npos || line.compare(at, kKey.size(), kKey) != 0) {
            continue;
        }
        at += kKey.size();
        std::string value;
        bool closed = false;
        for (; at < line.size(); ++at) {
            // A backslash at the very end has nothing to escape and is kept as it is.
            if (line[at] == '\\' && at + 1 < line.size()) {
                value += line[++at];
            } else if (line[at] == '"') {
                closed = true;
                break;
            } else {
                value += line[at];
            }
        }
        // A value whose quote never closes is ignored, leaving any earlier result in place.
        if (!closed) {
            continue;
        }
        // With home "/home/a", "$HOME/Docs" gives "/home/a/Docs"; "$HOMEX" is neither this form
        // nor absolute, so the line is ignored.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            *folder = WithoutTrailingSlashes(home + value.substr(5));
            found = true;
        } else if (IsAbsolute(value.c_str())) {
            *folder = WithoutTrailingSlashes(value);
            found = true;
        }
        // The last valid line wins, as when the file is read by a shell.
    }
    return found;
}

} // namespace

bool CommonDocumentsFolder(std::string* folder) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    if (dirs != nullptr) {
        std::stringstream list(dirs);
        std::string entry;
        // Empty or relative entries, as from "::", are passed over; the first absolute one wins.
        while (std::getline(list, entry, ':')) {
            if (IsAbsolute(entry.c_str())) {
                *folder = WithoutTrailingSlashes(entry);
                return true;
            }
        }
    }
    *folder = "/etc/xdg";
    return true;
}

bool UserDocumentsFolder(std::string* folder) {
    std::string home;
    if (!HomeFolder(&home)) {
        return false;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if unset.
    const std::string config = IsAbsolute(configHome) ? std::string(configHome) : home + "/.config";
    if (DocumentsFromUserDirs(config, home, folder)) {
        return true;
    }
    *folder = WithoutTrailingSlashes(home + "/Documents");
    return true;
}

bool CurrentFolder(std::string* folder) {
    std::vector<char> buffer(PATH_MAX);
    // A working folder longer than PATH_MAX also fails here.
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
        return false;
    }
    *folder = buffer.data();
    return true;
}

bool JoinPath(const std::string& folder, const std::string& name, std::string* path) {
    std::string joined = folder;
    // An empty folder yields the name alone, and a folder already ending in '/' gets no second
    // one.
    if (!joined.empty() && joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    // PATH_MAX counts the terminating null, hence the >=.
    if (joined.size() >= PATH_MAX) {
        return false;
    }
    *path = joined;
    return true;
}

} // namespace platform
