/*
 * Turns parsed options into the work of pitchwork-setup. RunSetupTool answers parse errors, help
 * and version itself, then hands the options to a Tool, which finds the simulator installations
 * once and runs status, ask, autostart or proton-link on them. Autostart edits each installation's
 * exe.xml; proton-link gives every SimConnect.xml one shared port and then writes a SimConnect.cfg
 * naming that port. Every file change passes through UpdateFile and then Report, so a command
 * returns 0 only when each change was written or was already in place. On Windows only start lists
 * are shown and edited; elsewhere installations are Proton prefixes found through the Steam
 * libraries.
 */
#include "tools/setup/setup_tool.h"

#include "pitchwork_version.h"
#include "platform/file_store.h"
#include "platform/loopback_port.h"
#include "platform/paths.h"
#include "tools/setup/file_edits.h"
#include "tools/setup/installations.h"
#include "tools/setup/options.h"
#include "tools/setup/server_list.h"
#include "tools/setup/start_list.h"
#include "tools/setup/xml_file.h"

#include <set>

namespace setup {

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

constexpr char kVersion[] = PITCHWORK_VERSION;
constexpr char kStartListName[] = "exe.xml";
constexpr char kServerListName[] = "SimConnect.xml";
constexpr char kClientSettingsName[] = "SimConnect.cfg";
constexpr char kProgramName[] = "Pitchwork.exe";

// Avoids a doubled separator: Join("C:\\Sim\\", "exe.xml") gives "C:\\Sim\\exe.xml", and
// Join("/home/u", "exe.xml") adds one. A trailing '/' counts on every platform, and an empty
// folder yields a leading separator.
std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == platform::kPathSeparator || folder.back() == '/')) {
        return folder + name;
    }
    return folder + platform::kPathSeparator + name;
}

std::string FolderOf(const std::string& path) {
    // Only Windows treats a backslash as a separator, so a Linux name holding one stays whole.
    const std::size_t slash = path.find_last_of(kWindows ? "\\/" : "/");
    if (slash == std::string::npos) {
        return ".";
    }
    // A separator at index 0 keeps the root: FolderOf("/cfg") is "/", FolderOf("/a/b") is "/a",
    // and a bare name gives ".".
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Strips one pair of quotes wrapping the whole text, as FolderArgument writes them; a lone quote
// stays.
std::string Unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// Holds references to the options, machine and console, so it must not outlive them; RunSetupTool
// uses it only as a temporary.
class Tool {
public:
    Tool(const Options& options, const Machine& machine, const Console& console)
        : options_(options), machine_(machine), console_(console) {}

    int Run();

private:
    void Print(const std::string& text) const { console_.print(text); }

    std::vector<Installation> Installations() const;
    void ShowStatus(const std::vector<Installation>& installations) const;
    void ShowStartList(const Installation& installation) const;
    void ShowServerList(const Installation& installation) const;
    void ShowClientSettings() const;

    // Each answers false when a file was left unchanged.
    bool Autostart(const std::vector<Installation>& installations);
    bool AutostartOne(const Installation& installation, const std::optional<LaunchEntry>& entry);
    // Fills *problem only when it returns no entry.
    std::optional<LaunchEntry> EntryFor(const Installation& installation, std::string* problem) const;
    bool ProtonLink(const std::vector<Installation>& installations);
    bool RemoveClientSettings(const std::string& path);
    bool Report(const std::string& what, const std::string& path, const UpdateOutcome& outcome);

    int Ask(const std::vector<Installation>& installations);
    bool Confirm(const std::string& question);

    // The configured folder wins; an empty one falls back to the folder setup was started in.
    std::string ClientSettingsPath() const {
        return Join(options_.configFolder.empty() ? machine_.currentFolder : options_.configFolder,
                    kClientSettingsName);
    }

    const Options& options_;
    const Machine& machine_;
    const Console& console_;
};

// An empty year option keeps every installation found; otherwise only exact matches of
// installation.year remain.
std::vector<Installation> Tool::Installations() const {
    std::vector<Installation> all =
        kWindows ? FindInstallations(machine_.roamingAppData, machine_.localAppData, platform::kPathSeparator)
                 : FindProtonInstallations(SteamLibraries(machine_.home, options_.steamLibraries));
    std::vector<Installation> chosen;
    for (Installation& installation : all) {
        if (options_.year.empty() || installation.year == options_.year) {
            chosen.push_back(std::move(installation));
        }
    }
    return chosen;
}

void Tool::ShowStartList(const Installation& installation) const {
    const std::string path = Join(installation.folder, kStartListName);
    std::string bytes;
    // Checking for a missing file before reading separates "none yet" from a file that exists but
    // cannot be read.
    if (platform::ProbeFileAccess(path) == platform::FileAccess::Missing) {
        Print("  Start list:  none yet (no exe.xml)\n");
        return;
    }
    XmlFile file;
    XmlProblem problem;
    if (!platform::ReadWholeFile(path, &bytes)) {
        Print("  Start list:  exe.xml cannot be read\n");
        return;
    }
    if (!ParseXml(bytes, &file, &problem)) {
        Print("  Start list:  " + BrokenFileMessage("exe.xml", problem) + "\n");
        return;
    }
    // A blank exe.xml has no root and so no problem here; it is summarized as holding no entries.
    if (const std::string wrong = StartListProblem(file); !wrong.empty()) {
        Print("  Start list:  exe.xml is not a start list: " + wrong + "\n");
        return;
    }
    const StartListSummary summary = SummarizeStartList(file);
    // One other entry prints "1 other program", three print "3 other programs".
    const std::string others = summary.otherEntries == 0
                                   ? std::string("no other program")
                                   : std::to_string(summary.otherEntries) + " other program" +
                                         (summary.otherEntries == 1 ? "" : "s");
    if (!summary.pitchwork) {
        Print("  Start list:  without Pitchwork (" + others + ")\n");
        return;
    }
    Print(std::string("  Start list:  ") +
          (summary.pitchwork->disabled ? "Pitchwork is there but disabled" : "starts Pitchwork") + " (and " +
          others + ")\n");
    Print("    program:   " + summary.pitchwork->launch.path + "\n");
    Print("    folder:    " + Unquoted(summary.pitchwork->launch.commandLine) + "\n");
}

void Tool::ShowServerList(const Installation& installation) const {
    const std::string path = Join(installation.folder, kServerListName);
    std::string bytes;
    // Any read failure, not just a missing file, is shown as no SimConnect.xml.
    if (!platform::ReadWholeFile(path, &bytes)) {
        Print("  Proton link: no SimConnect.xml yet\n");
        return;
    }
    XmlFile file;
    XmlProblem problem;
    if (!ParseXml(bytes, &file, &problem)) {
        Print("  Proton link: " + BrokenFileMessage("SimConnect.xml", problem) + "\n");
        return;
    }
    if (const auto port = PitchworkServerPort(file)) {
        Print("  Proton link: SimConnect.xml serves Pitchwork on " + std::string(kLoopbackAddress) + ":" +
              std::to_string(*port) + "\n");
    } else {
        Print("  Proton link: none (SimConnect.xml has no Pitchwork server)\n");
    }
}

void Tool::ShowClientSettings() const {
    const std::string path = ClientSettingsPath();
    std::string text;
    if (!platform::ReadWholeFile(path, &text)) {
        Print("SimConnect.cfg: none in " + FolderOf(path) + "\n");
    } else if (IsOwnClientSettings(text)) {
        const auto port = ClientSettingsPort(text);
        Print("SimConnect.cfg: " + path + " names " + kLoopbackAddress + ":" +
              (port ? std::to_string(*port) : std::string("?")) + "\n");
    } else {
        Print("SimConnect.cfg: " + path + " is not pitchwork-setup's own\n");
    }
}

void Tool::ShowStatus(const std::vector<Installation>& installations) const {
    if (installations.empty()) {
        Print(kWindows
                  ? "No simulator installation found in the application-data folders (" +
                        machine_.roamingAppData + ", " + machine_.localAppData + ").\n"
                  : "No simulator installation found in the Proton prefixes of the Steam libraries under " +
                        machine_.home + " (give others with --steam-library).\n");
        return;
    }
    Print("Simulator installations found: " + std::to_string(installations.size()) + "\n");
    for (const Installation& installation : installations) {
        Print("\n" + installation.name + "\n  Folder:      " + installation.folder + "\n");
        ShowStartList(installation);
        if (!kWindows) {
            ShowServerList(installation);
        }
    }
    if (!kWindows) {
        Print("\n");
        ShowClientSettings();
    }
}

// Unchanged and Written both count as done; a non-empty backup means the previous contents were
// kept under that name. Failed falls through to print its message and return false.
bool Tool::Report(const std::string& what, const std::string& path, const UpdateOutcome& outcome) {
    switch (outcome.kind) {
    case UpdateKind::Unchanged:
        Print(what + ": " + path + " is as it should be already; not changed.\n");
        return true;
    case UpdateKind::Written:
        Print(what + ": " + path +
              (outcome.backup.empty()
                   ? " written.\n"
                   : " changed (the previous version is kept as " + outcome.backup + ").\n"));
        return true;
    case UpdateKind::Failed:
        break;
    }
    Print(what + ": " + outcome.message + "\n");
    return false;
}

// The program comes from the options; on Windows it defaults to Pitchwork.exe beside setup, but
// under Proton there is no default. The folder argument is the configured folder, else the
// program's own folder; under Proton both are turned into Windows paths inside the prefix's drive
// C.
std::optional<LaunchEntry> Tool::EntryFor(const Installation& installation, std::string* problem) const {
    std::string program = options_.program;
    if (program.empty()) {
        if (!kWindows) {
            *problem = "autostart under Proton starts a Windows Pitchwork.exe: give its path with --program.";
            return std::nullopt;
        }
        program = Join(machine_.programFolder, kProgramName);
    }
    program = platform::CanonicalPath(program);
    // Only a Missing result is rejected; any other access result lets the path through.
    if (platform::ProbeFileAccess(program) == platform::FileAccess::Missing) {
        *problem = program + " does not exist: give the path of Pitchwork.exe with --program.";
        return std::nullopt;
    }
    const std::string folder =
        options_.configFolder.empty() ? FolderOf(program) : platform::CanonicalPath(options_.configFolder);
    if (kWindows) {
        return LaunchEntry{program, FolderArgument(folder)};
    }
    return LaunchEntry{WindowsPathInPrefix(program, installation.driveC),
                       FolderArgument(WindowsPathInPrefix(folder, installation.driveC))};
}

bool Tool::AutostartOne(const Installation& installation, const std::optional<LaunchEntry>& entry) {
    const std::string path = Join(installation.folder, kStartListName);
    const UpdateOutcome outcome = UpdateFile(
        path, [&](const std::optional<std::string>& current) { return EditStartList(path, current, entry); });
    return Report(installation.name, path, outcome);
}

bool Tool::Autostart(const std::vector<Installation>& installations) {
    bool allDone = true;
    for (const Installation& installation : installations) {
        std::optional<LaunchEntry> entry;
        // With the remove option the entry stays empty for every installation.
        if (!options_.remove) {
            std::string problem;
            entry = EntryFor(installation, &problem);
            if (!entry) {
                Print(problem + "\n");
                // Stops at the first installation whose entry cannot be built; installations
                // handled before it keep their edits.
                return false;
            }
        }
        // Calling AutostartOne before the && keeps every installation attempted after an earlier
        // failure.
        allDone = AutostartOne(installation, entry) && allDone;
    }
    return allDone;
}

// The user's own SimConnect.cfg that proton-link replaced comes back; with
// none, the file goes.
bool Tool::RemoveClientSettings(const std::string& path) {
    // A backup that setup itself wrote is not restored; in that case, and when there is no
    // readable backup, the file is removed.
    const std::string backup = LatestBackupPath(path);
    std::string previous;
    if (!backup.empty() && platform::ReadWholeFile(backup, &previous) && !IsOwnClientSettings(previous)) {
        std::string error;
        if (!platform::ReplaceFileAtomically(path, previous, &error)) {
            Print("SimConnect.cfg: " + error + "\n");
            return false;
        }
        Print("SimConnect.cfg: " + path + " is again as it was before (from " + backup + ").\n");
        return true;
    }
    if (!platform::RemoveFile(path)) {
        Print("SimConnect.cfg: " + path + " could not be removed.\n");
        return false;
    }
    Print("SimConnect.cfg: " + path + " removed.\n");
    return true;
}

// The client settings are read first, because whether they are setup's own decides both removal
// and port reuse.
bool Tool::ProtonLink(const std::vector<Installation>& installations) {
    const std::string settingsPath = ClientSettingsPath();
    std::string settingsText;
    const bool settingsExist = platform::ReadWholeFile(settingsPath, &settingsText);
    const bool settingsOwn = settingsExist && IsOwnClientSettings(settingsText);

    bool allDone = true;
    if (options_.remove) {
        for (const Installation& installation : installations) {
            const std::string path = Join(installation.folder, kServerListName);
            // Each server list is edited with no port; the call comes before && so every
            // installation is tried.
            allDone = Report(installation.name, path,
                             UpdateFile(path,
                                        [&](const std::optional<std::string>& current) {
                                            return EditServerList(path, current, std::nullopt);
                                        })) &&
                      allDone;
        }
        if (settingsOwn) {
            allDone = RemoveClientSettings(settingsPath) && allDone;
        } else if (settingsExist) {
            Print("SimConnect.cfg: " + settingsPath +
                  " was not written by pitchwork-setup; left as it is.\n");
        }
        return allDone;
    }

    // The port a rerun keeps: the one asked for, else the one already in use.
    std::optional<std::uint16_t> port;
    if (!options_.port.empty()) {
        port = ParsePort(options_.port);
    }
    // Ports of other servers in any installation's SimConnect.xml; only a freshly found port is
    // checked against them.
    std::set<std::uint16_t> taken;
    for (const Installation& installation : installations) {
        std::string bytes;
        XmlFile file;
        XmlProblem problem;
        // An unreadable or broken SimConnect.xml adds nothing to the taken ports and offers no
        // port.
        if (platform::ReadWholeFile(Join(installation.folder, kServerListName), &bytes) &&
            ParseXml(bytes, &file, &problem)) {
            const std::set<std::uint16_t> others = OtherServerPorts(file);
            taken.insert(others.begin(), others.end());
            // The first installation already serving Pitchwork sets the port for all, so a rerun
            // keeps the existing link.
            if (!port) {
                port = PitchworkServerPort(file);
            }
        }
    }
    // Order of precedence: the asked port, an existing server list, setup's own SimConnect.cfg,
    // then a fresh free port.
    if (!port && settingsOwn) {
        port = ClientSettingsPort(settingsText);
    }
    // Up to 100 tries; a zero result or a port taken by another server is retried.
    for (int attempt = 0; !port && attempt < 100; ++attempt) {
        const std::uint16_t free = platform::FreeLoopbackPort();
        if (free != 0 && taken.count(free) == 0) {
            port = free;
        }
    }
    if (!port) {
        Print("No free port on " + std::string(kLoopbackAddress) + " was found; give one with --port.\n");
        return false;
    }

    int linked = 0;
    for (const Installation& installation : installations) {
        const std::string path = Join(installation.folder, kServerListName);
        // Every installation gets the same port; linked counts those written or already correct.
        if (Report(installation.name, path, UpdateFile(path, [&](const std::optional<std::string>& current) {
                       return EditServerList(path, current, port);
                   }))) {
            ++linked;
        } else {
            allDone = false;
        }
    }
    // With no server list linked, no SimConnect.cfg is written.
    if (linked == 0) {
        return false;
    }
    // The current text is ignored: the whole file is built from the port, and UpdateFile reports
    // Unchanged when it already matches.
    const UpdateOutcome settings = UpdateFile(settingsPath, [&](const std::optional<std::string>&) {
        EditResult result;
        result.ok = true;
        result.bytes = ClientSettingsText(*port);
        return result;
    });
    allDone = Report("SimConnect.cfg", settingsPath, settings) && allDone;
    // The hint is printed only when every file succeeded.
    if (allDone) {
        Print("Run Pitchwork in " + FolderOf(settingsPath) +
              " so it reads this SimConnect.cfg; the simulator opens " + kLoopbackAddress + ":" +
              std::to_string(*port) + " at its next start.\n");
    }
    return allDone;
}

// Only an answer starting with y or Y counts as yes; "yes" agrees, while an empty line or end of
// input declines.
bool Tool::Confirm(const std::string& question) {
    Print(question + " [y/N] ");
    const std::optional<std::string> answer = console_.readLine();
    return answer && !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y');
}

// Status comes first; with no installation found it returns 1 without asking anything.
int Tool::Ask(const std::vector<Installation>& installations) {
    ShowStatus(installations);
    if (installations.empty()) {
        return 1;
    }
    Print("\n");
    bool allDone = true;
    // Windows asks once per installation; elsewhere one question covers every SimConnect.xml and
    // the client settings.
    if (kWindows) {
        for (const Installation& installation : installations) {
            if (Confirm("Start Pitchwork with " + installation.name + "?")) {
                std::string problem;
                const std::optional<LaunchEntry> entry = EntryFor(installation, &problem);
                if (!entry) {
                    Print(problem + "\n");
                    // A program that cannot be found ends all remaining questions with exit code
                    // 1.
                    return 1;
                }
                allDone = AutostartOne(installation, entry) && allDone;
            }
        }
    } else if (Confirm("Link the native Pitchwork to the simulator under Proton (SimConnect.xml of each "
                       "installation above, and " +
                       ClientSettingsPath() + ")?")) {
        allDone = ProtonLink(installations);
    }
    return allDone ? 0 : 1;
}

int Tool::Run() {
    // Installations are searched before the switch; the Help and Version cases only return 0,
    // since RunSetupTool answers them without a Tool.
    const std::vector<Installation> installations = Installations();
    switch (options_.command) {
    case Command::Help:
    case Command::Version:
        return 0;
    case Command::Ask:
        return Ask(installations);
    case Command::Status:
        ShowStatus(installations);
        return 0;
    case Command::Autostart:
    case Command::ProtonLink:
        break;
    }
    // proton-link on Windows is refused with exit code 2, like a command line that is not
    // understood.
    if (options_.command == Command::ProtonLink && kWindows) {
        Print("proton-link is for Linux, where the simulator runs under Proton.\n");
        return 2;
    }
    // Autostart and proton-link with nothing found print the status explanation and return 1.
    if (installations.empty()) {
        ShowStatus(installations);
        return 1;
    }
    const bool done =
        options_.command == Command::Autostart ? Autostart(installations) : ProtonLink(installations);
    return done ? 0 : 1;
}

} // namespace

// A parse error prints the message and the usage and returns 2; help and version are printed here,
// so they never search for installations.
int RunSetupTool(const std::vector<std::string>& arguments, const Machine& machine, const Console& console) {
    const ParsedOptions parsed = ParseOptions(arguments);
    if (!parsed.options) {
        console.print("pitchwork-setup: " + parsed.error + "\n\n" + UsageText());
        return 2;
    }
    if (parsed.options->command == Command::Help) {
        console.print(UsageText());
        return 0;
    }
    if (parsed.options->command == Command::Version) {
        console.print(std::string("pitchwork-setup ") + kVersion + "\n");
        return 0;
    }
    return Tool(*parsed.options, machine, console).Run();
}

} // namespace setup
