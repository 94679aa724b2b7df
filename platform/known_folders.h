#pragma once

// Where a tool looks for the simulator's files and for its own programs.
//
// Windows: the APPDATA and LOCALAPPDATA variables (set from the known folders
// at log-on; a test points them elsewhere), else SHGetKnownFolderPath with
// FOLDERID_RoamingAppData / FOLDERID_LocalAppData; USERPROFILE for home;
// GetModuleFileNameW for the program. Linux: no application-data folders of
// Windows' kind; $HOME (else the password entry); /proc/self/exe.

#include <string>

namespace platform {

bool RoamingAppDataFolder(std::string* folder);
bool LocalAppDataFolder(std::string* folder);
bool UserHomeFolder(std::string* folder);
// The folder that holds the running program.
bool ProgramFolder(std::string* folder);

} // namespace platform
