/*
 * Finds folders for the user and the program: the home folder from HOME or else the password
 * database, and the program's folder from the link to its own executable. The two app-data lookups
 * always answer false and leave the folder untouched.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

bool RoamingAppDataFolder(std::string* /*folder*/) {
    return false;
}

bool LocalAppDataFolder(std::string* /*folder*/) {
    return false;
}

bool UserHomeFolder(std::string* folder) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        *folder = home;
        return true;
    }
    // getpwuid_r stores the entry's strings in this buffer; a record needing more than 16384 bytes
    // makes the call fail, and the lookup answers false.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        *folder = found->pw_dir;
        return true;
    }
    return false;
}

bool ProgramFolder(std::string* folder) {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // A length that fills the buffer may be cut short, so it is refused rather than giving a
    // truncated path.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() - 1) {
        return false;
    }
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    return true;
}

} // namespace platform
