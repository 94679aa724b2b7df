#pragma once

#include <string>

namespace platform {

// Where a named pipe "\\SERVER\pipe\NAME" lives on a system without named
// pipes: a Unix-domain socket in a private per-user folder,
// $XDG_RUNTIME_DIR/pitchwork or /tmp/pitchwork-UID (mode 0700, owned by the
// user). NAME becomes one file name in that folder: every byte outside
// [A-Za-z0-9 _.-] and a leading '.' are written as %XX, so no name reaches
// outside the folder. Answers false for a server other than "." (or empty), a
// name that is not of that form, or a path too long for a socket address.
// Both the client and the stand-in simulator use this one rule.
bool PipeSocketPath(const std::string& pipeName, std::string* socketPath);

// Creates the private folder if needed (servers call this before they listen).
// Answers false when it cannot be created, or exists but is not a folder owned
// by the user with no access for others.
bool PreparePipeFolder();

// Opens the private folder for a client's connect: O_DIRECTORY | O_NOFOLLOW,
// then checked on the open descriptor (a folder, the user's own, no access for
// others). -1 when it is missing, a symbolic link or not private. The caller
// closes the descriptor.
int OpenPrivatePipeFolder();

// The path that reaches fileName inside the folder open as folderFd
// (/proc/self/fd/N/NAME): whatever is renamed or swapped in its place after
// the check, this path stays in the folder that was checked.
std::string PathThroughFolder(int folderFd, const std::string& fileName);

} // namespace platform
