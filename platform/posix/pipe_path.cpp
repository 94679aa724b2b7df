/*
 * Maps Windows-style local pipe names onto Unix-domain socket paths inside a per-user folder, and
 * makes and checks that folder. PipeSocketPath takes only names whose server part is "." or empty,
 * followed by "\pipe\" in any case, and turns the rest into one encoded file name.
 * PreparePipeFolder is meant to run before a socket is bound there; OpenPrivatePipeFolder and
 * PathThroughFolder let a caller reach files through a descriptor of a folder that passed the
 * check.
 */
#include "platform/pipe_path.h"

#include "platform/text.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// XDG_RUNTIME_DIR is used only when absolute; otherwise a folder in /tmp named with the numeric
// user id keeps users apart.
std::string PipeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/pitchwork";
    }
    return "/tmp/pitchwork-" + std::to_string(static_cast<unsigned long>(getuid()));
}

// Private means a directory owned by this user with no group or other permission bits at all.
bool IsPrivate(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

bool IsPrivateFolder(const std::string& folder) {
    struct stat info {};
    // lstat does not follow a symlink, so a link at the folder's path fails the directory test.
    return lstat(folder.c_str(), &info) == 0 && IsPrivate(info);
}

bool StartsWithNoCase(const std::string& text, std::size_t at, std::string_view prefix) {
    return text.size() >= at + prefix.size() &&
           EqualsIgnoringAsciiCase(std::string_view(text).substr(at, prefix.size()), prefix);
}

// Letters, digits, space, '_', '-' and any '.' but a leading one stay; every other byte becomes
// %XX in upper-case hex, so "a/b" gives "a%2Fb" and ".x" gives "%2Ex". Because '%' is itself
// encoded, two names never share a file name, and no encoded name starts with '.'.
std::string EncodeName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == ' ' || byte == '_' || byte == '-' ||
                           (byte == '.' && i != 0);
        if (plain) {
            encoded += static_cast<char>(byte);
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace

bool PipeSocketPath(const std::string& pipeName, std::string* socketPath) {
    socketPath->clear();
    if (pipeName.size() < 2 || pipeName[0] != '\\' || pipeName[1] != '\\') {
        return false;
    }
    const std::size_t serverEnd = pipeName.find('\\', 2);
    if (serverEnd == std::string::npos) {
        return false;
    }
    const std::string server = pipeName.substr(2, serverEnd - 2);
    if (!server.empty() && server != ".") {
        return false;
    }
    if (!StartsWithNoCase(pipeName, serverEnd, "\\pipe\\")) {
        return false;
    }
    // Adding 6 skips the six characters of "\pipe\" that start at serverEnd.
    const std::string name = pipeName.substr(serverEnd + 6);
    if (name.empty()) {
        return false;
    }
    std::string path = PipeFolder() + "/" + EncodeName(name);
    // sun_path must hold the path and its NUL, hence the refusal at equal length too.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return false;
    }
    *socketPath = std::move(path);
    return true;
}

bool PreparePipeFolder() {
    const std::string folder = PipeFolder();
    // An existing folder is accepted here only if it then passes the private check, so one owned
    // by another user or with open modes fails.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return IsPrivateFolder(folder);
}

int OpenPrivatePipeFolder() {
    // O_NOFOLLOW refuses a symlink, and the check runs on the opened descriptor, so the folder
    // checked is the very one held.
    const int fd = open(PipeFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !IsPrivate(info)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A path under /proc/self/fd resolves through the held descriptor instead of looking up the folder
// by name again.
std::string PathThroughFolder(int folderFd, const std::string& fileName) {
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + fileName;
}

} // namespace platform
