#pragma once

// A fake machine with simulator installations for pitchwork-setup: on Windows
// the two application-data folders, on Linux a home with a Steam library whose
// Proton prefix holds them. Runs the tool in-process against it.

#include "tests/support/temp_folder.h"
#include "tools/setup/setup_tool.h"

#include <filesystem>
#include <string>
#include <vector>

namespace setuptest {

enum class Edition { Steam, Store };

// UTF-8 text of a path, as the tool takes paths.
std::string Utf8(const std::filesystem::path& path);
std::filesystem::path FromUtf8(const std::string& text);

struct RunResult {
    int exitCode = -1;
    std::string output;
};

class SimTree {
public:
    static constexpr char kPrefixId[] = "2537590";

    SimTree();

    // Creates the installation's folder (the one that holds exe.xml).
    std::filesystem::path AddInstallation(const std::string& year, Edition edition);
    std::filesystem::path Root() const { return root_.Path(); }
    // The folder of the fake Pitchwork.exe and its Pitchwork.cfg.
    std::filesystem::path ProgramFolder() const { return root_.Path() / "Pitchwork"; }
    std::filesystem::path Home() const { return root_.Path() / "home"; }

    setup::Machine Machine() const;
    // "autostart", and on Linux the Windows program it needs.
    std::vector<std::string> Autostart() const;
    // Pitchwork.exe and the folder argument as the start list must name them.
    std::string ExpectedProgram() const;
    std::string ExpectedCommandLine() const;

    RunResult Run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& answers = {}) const;

private:
    testsupport::TempFolder root_;
};

std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);
// The files of a folder whose names start with the prefix, sorted.
std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix);

} // namespace setuptest
