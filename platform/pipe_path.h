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

// The folder exists, is the user's own and closed to others (clients check
// this before they trust a socket found there).
bool PipeFolderIsPrivate();

} // namespace platform
