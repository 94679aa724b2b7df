#pragma once

// The folders where the client looks for its settings file.
//
// Windows: SHGetFolderPathA with CSIDL_COMMON_DOCUMENTS and CSIDL_PERSONAL,
// GetCurrentDirectoryA, PathCombineA, all with MAX_PATH buffers.
//
// Linux (XDG base directories and user directories):
// - common: the first absolute entry of $XDG_CONFIG_DIRS, else /etc/xdg;
// - user: XDG_DOCUMENTS_DIR from ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs
//   (what xdg-user-dir DOCUMENTS answers), else $HOME/Documents;
// - the current directory.

#include <string>

namespace platform {

// Each answers false when the folder cannot be determined.
bool CommonDocumentsFolder(std::string* folder);
bool UserDocumentsFolder(std::string* folder);
bool CurrentFolder(std::string* folder);

// Joins a folder and a file name; false when the path cannot be formed (it
// would not fit a path buffer).
bool JoinPath(const std::string& folder, const std::string& name, std::string* path);

} // namespace platform
