// The shipped programs as a user starts them: --help and --version, and
// pitchwork-setup finding installations through the user's own folders.

#include "pitchwork_version.h"
#include "tests/setup/sim_tree.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using setuptest::Edition;
using setuptest::ReadBytes;
using setuptest::SimTree;
using setuptest::Utf8;
using testsupport::ConsoleText;
using testsupport::Quote;
using testsupport::RunCommand;
using testsupport::SiblingProgram;

// One program under test: the file name it is built with, which SiblingProgram resolves, and the
// name its --version line must start with. Only the main program differs between the two.
struct Convention {
    const char* program; // as built
    const char* name;    // as it names itself
};

// Each entry becomes one instance of Conventions. The instance name drops the hyphens, so
// "pitchwork-buttons" runs as Programs/Conventions.pitchworkbuttons.
const Convention kPrograms[] = {{"pitchwork", "Pitchwork"},
                                {"pitchwork-buttons", "pitchwork-buttons"},
                                {"pitchwork-setup", "pitchwork-setup"}};

class Conventions : public testing::TestWithParam<Convention> {};

TEST_P(Conventions, HelpAndVersionAnswerAndEndWithZero) {
    const std::string program = Quote(SiblingProgram(GetParam().program));
    const auto help = RunCommand(program + " --help");
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 can only match at the very start, so this checks that the help text
    // begins with "Usage: ".
    EXPECT_EQ(help.output.rfind("Usage: ", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;

    const auto version = RunCommand(program + " --version");
    EXPECT_EQ(version.exitCode, 0);
    // The whole output must be exactly the name, a space, the version and a newline, rendered
    // through ConsoleText. For the first entry that is "Pitchwork " followed by PITCHWORK_VERSION.
    EXPECT_EQ(version.output, ConsoleText(std::string(GetParam().name) + " " + PITCHWORK_VERSION + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Programs, Conventions, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Convention>& info) {
                             std::string name = info.param.name;
                             // Test names in gtest may hold only letters, digits and underscores,
                             // so the hyphens have to go.
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// Sets an environment variable for the programs the test starts.
class ScopedVariable {
public:
    // The earlier value is kept only when the variable was set. This lets Set tell a variable that
    // was empty from one that was absent.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            previous_ = old;
        }
        Set(value);
    }
    // Puts back the earlier value, or an empty one if there was none. On POSIX an empty value with
    // no earlier one then unsets the variable, so it does not outlive the test as an empty entry.
    ~ScopedVariable() { Set(previous_.value_or("")); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::string& value) {
#ifdef _WIN32
        _putenv_s(name_, value.c_str());
#else
        // previous_ is filled before the constructor calls Set, so this branch is taken only when
        // the variable did not exist before.
        if (value.empty() && !previous_) {
            unsetenv(name_);
        } else {
            setenv(name_, value.c_str(), 1);
        }
#endif
    }
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(SetupProgram, FindsTheInstallationsOfTheUsersFoldersAndStartsThePitchworkBesideIt) {
    SimTree tree;
    tree.AddInstallation("2020", Edition::Store);
    const fs::path folder = tree.AddInstallation("2024", Edition::Steam);
#ifdef _WIN32
    // The tool started below sees the fake tree's Roaming and Local folders in place of the user's
    // own application-data folders.
    ScopedVariable roaming("APPDATA", Utf8(tree.Root() / "Roaming"));
    ScopedVariable local("LOCALAPPDATA", Utf8(tree.Root() / "Local"));
    const std::string autostart = " autostart";
    // Pitchwork.exe beside pitchwork-setup.exe, and its folder for Pitchwork.cfg.
    const std::string expected = Utf8(fs::canonical(fs::current_path()));
    const std::string expectedEntry =
        "<Path>" + expected + "\\Pitchwork.exe</Path>\r\n    <CommandLine>\"" + expected + "\"</CommandLine>";
#else
    // Pointing HOME at the fake home leads the tool to the Steam library where AddInstallation put
    // the Proton prefix.
    ScopedVariable home("HOME", Utf8(tree.Home()));
    // On Linux the Windows program has to be named explicitly. It is quoted because it is appended
    // to a shell command line.
    const std::string autostart =
        " autostart --program " + Quote(Utf8(tree.ProgramFolder() / "Pitchwork.exe"));
    const std::string expectedEntry = "<Path>" + tree.ExpectedProgram() + "</Path>\r\n    <CommandLine>" +
                                      tree.ExpectedCommandLine() + "</CommandLine>";
#endif
    const std::string program = Quote(SiblingProgram("pitchwork-setup"));
    const auto status = RunCommand(program + " status");
    EXPECT_EQ(status.exitCode, 0);
    // Both installations must be counted: the Store one for 2020 and the Steam one for 2024.
    EXPECT_NE(status.output.find(ConsoleText("Simulator installations found: 2\n")), std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("Microsoft Flight Simulator 2024 (Steam)"), std::string::npos)
        << status.output;

    // autostart begins with a space so it can be appended directly to the quoted program.
    const auto added = RunCommand(program + autostart);
    EXPECT_EQ(added.exitCode, 0) << added.output;
    EXPECT_NE(ReadBytes(folder / "exe.xml").find(expectedEntry), std::string::npos)
        << ReadBytes(folder / "exe.xml");

    // A broken start list: left as it is, and the exit code says so.
    setuptest::WriteBytes(folder / "exe.xml", "<SimBase.Document>\n");
    // A root start tag with no end tag cannot be parsed, so this second run must end with exit
    // code 1.
    const auto broken = RunCommand(program + autostart);
    EXPECT_EQ(broken.exitCode, 1) << broken.output;
    // Byte-for-byte equality shows the tool wrote nothing to the broken file.
    EXPECT_EQ(ReadBytes(folder / "exe.xml"), "<SimBase.Document>\n");
}

} // namespace
