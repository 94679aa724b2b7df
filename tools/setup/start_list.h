#pragma once

// The simulator's start list, exe.xml: the Launch.Addon entry named Pitchwork
// and what the other entries are.

#include "tools/setup/xml_file.h"

#include <optional>
#include <string>

namespace setup {

inline constexpr char kEntryName[] = "Pitchwork";

struct LaunchEntry {
    std::string path;        // Pitchwork.exe as the simulator's Windows sees it
    std::string commandLine; // the folder of Pitchwork.cfg, quoted
};

struct StartListEntry {
    LaunchEntry launch;
    bool disabled = false;
};

struct StartListSummary {
    std::optional<StartListEntry> pitchwork;
    int otherEntries = 0;
};

// A usual start list holding nothing yet (CR LF line ends, as the simulator writes).
std::string EmptyStartListText(bool latin1);

// Empty when the root element is a start list (or there is none yet); else why not.
std::string StartListProblem(const XmlFile& file);

StartListSummary SummarizeStartList(const XmlFile& file);

// Adds the entry, or updates the first one named Pitchwork in place and takes
// out any further ones. The file must hold a root element.
void PutLaunchEntry(XmlFile& file, const LaunchEntry& entry);

// Takes out every entry named Pitchwork; false when there was none.
bool RemoveLaunchEntries(XmlFile& file);

// The command line that makes Pitchwork read the Pitchwork.cfg of a Windows
// folder: quoted, and never ending in a backslash before the closing quote,
// which the C runtime would read as an escaped quote.
std::string FolderArgument(std::string folder);

} // namespace setup
