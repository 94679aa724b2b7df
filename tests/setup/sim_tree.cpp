/*
 * Builds a fake machine inside a temporary folder and runs pitchwork-setup in-process against it.
 * The constructor puts a stub Pitchwork.exe in the program folder. AddInstallation creates the
 * edition's folder: inside the two application-data folders on Windows, elsewhere inside a Steam
 * Proton prefix under the fake home. Machine hands the tool those same roots, so both must keep
 * agreeing on the layout. Run collects everything the tool prints into a RunResult and hands out
 * the scripted answers in order. ReadBytes, WriteBytes and FilesStartingWith give tests byte-exact
 * access to the files.
 */
#include "tests/setup/sim_tree.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace setuptest {

namespace fs = std::filesystem;

// Going through u8string keeps non-ASCII names as UTF-8 bytes even on Windows, where a path's
// native form is wide.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path FromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

SimTree::SimTree() {
    // The program folder has to exist from the start, because ExpectedProgram calls canonical on
    // it.
    fs::create_directories(ProgramFolder());
    // Two bytes are enough: the tests only need the file to exist, and nothing runs it.
    WriteBytes(ProgramFolder() / "Pitchwork.exe", "MZ");
}

fs::path SimTree::AddInstallation(const std::string& year, Edition edition) {
#ifdef _WIN32
    const fs::path roaming = root_.Path() / "Roaming";
    const fs::path local = root_.Path() / "Local";
#else
    const fs::path user = Home() / ".local/share/Steam/steamapps/compatdata" / kPrefixId /
                          "pfx/drive_c/users/steamuser/AppData";
    const fs::path roaming = user / "Roaming";
    const fs::path local = user / "Local";
#endif
    fs::path folder;
    if (edition == Edition::Steam) {
        // Steam editions live under Roaming. Year "2020" picks the unnumbered folder, and any
        // other year picks the 2024 one.
        folder =
            roaming / (year == "2020" ? "Microsoft Flight Simulator" : "Microsoft Flight Simulator 2024");
    } else {
        // Store editions live under Local/Packages, in the package folder for the year, inside
        // LocalCache.
        folder = local / "Packages" /
                 (year == "2020" ? "Microsoft.FlightSimulator_8wekyb3d8bbwe"
                                 : "Microsoft.Limitless_8wekyb3d8bbwe") /
                 "LocalCache";
    }
    fs::create_directories(folder);
    return folder;
}

setup::Machine SimTree::Machine() const {
    setup::Machine machine;
#ifdef _WIN32
    machine.roamingAppData = Utf8(root_.Path() / "Roaming");
    machine.localAppData = Utf8(root_.Path() / "Local");
    machine.programFolder = Utf8(ProgramFolder());
#else
    machine.home = Utf8(Home());
    // On Linux the tool's program folder is a separate "bin", while currentFolder points to the
    // folder that holds Pitchwork.exe.
    machine.programFolder = Utf8(root_.Path() / "bin");
#endif
    machine.currentFolder = Utf8(ProgramFolder());
    return machine;
}

std::vector<std::string> SimTree::Autostart() const {
#ifdef _WIN32
    return {"autostart"};
#else
    return {"autostart", "--program", Utf8(ProgramFolder() / "Pitchwork.exe")};
#endif
}

std::string SimTree::ExpectedProgram() const {
    // canonical resolves links in the temporary path, so the expected text matches the full path
    // the tool writes.
    std::string path = Utf8(fs::canonical(ProgramFolder()) / "Pitchwork.exe");
#ifndef _WIN32
    // Outside drive_c, Wine reaches the Linux file system as drive Z:.
    path = "Z:" + path;
    // For example, "/tmp/x/Pitchwork/Pitchwork.exe" becomes "Z:\tmp\x\Pitchwork\Pitchwork.exe".
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

std::string SimTree::ExpectedCommandLine() const {
    const std::string program = ExpectedProgram();
    // Drops everything from the last backslash on and quotes the rest. The example above gives
    // "\"Z:\tmp\x\Pitchwork\"".
    return "\"" + program.substr(0, program.rfind('\\')) + "\"";
}

RunResult SimTree::Run(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& answers) const {
    RunResult result;
    std::size_t next = 0;
    const setup::Machine machine = Machine();
    // Both callbacks capture locals by reference. They are used only during the RunSetupTool call
    // below.
    const setup::Console console{[&](const std::string& text) { result.output += text; },
                                 [&]() -> std::optional<std::string> {
                                     // Once the scripted answers run out, the console reports end
                                     // of input.
                                     if (next >= answers.size()) {
                                         return std::nullopt;
                                     }
                                     return answers[next++];
                                 }};
    result.exitCode = setup::RunSetupTool(arguments, machine, console);
    return result;
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file fails to open and reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    // trunc discards any earlier content, so the file ends up holding exactly these bytes.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FilesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = Utf8(entry.path().filename());
        // rfind at position 0 is a prefix test: "exe.xml" matches both "exe.xml" and
        // "exe.xml.pitchwork-backup".
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    // Sorting makes the result independent of the order the directory lists its entries.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace setuptest
