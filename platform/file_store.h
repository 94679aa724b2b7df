#pragma once

// Files of the user's that a tool changes: read whole, probed before a change,
// backed up without overwriting, and replaced so that a crash leaves either
// the old or the new file. Paths are UTF-8.
//
// Windows: CreateFileW, ReplaceFileW (MoveFileExW where there is nothing to
// replace), GetFileAttributesW. Linux: open/fsync/rename, stat and fcntl.

#include <string>
#include <vector>

namespace platform {

enum class FileAccess {
    Missing,
    Writable,
    ReadOnly, // read-only attribute or no write permission
    Locked,   // another program holds it open against writers, or holds a lock on it
    NotAFile,
};

FileAccess ProbeFileAccess(const std::string& path);

bool ReadWholeFile(const std::string& path, std::string* bytes);

// Creates the file with the bytes; false when it exists already or cannot be written.
bool CreateNewFile(const std::string& path, const std::string& bytes);

// Writes the bytes aside (path + ".pitchwork-new"), flushes them to the disk and
// renames them over path. On failure path is as it was and *error says why.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, std::string* error);

bool RemoveFile(const std::string& path);
bool IsFolder(const std::string& path);

// Names of the folders inside folder, sorted; empty when it cannot be read.
std::vector<std::string> SubfolderNames(const std::string& folder);

// The path with links and "." / ".." resolved; the path itself when that fails.
std::string CanonicalPath(const std::string& path);

} // namespace platform
