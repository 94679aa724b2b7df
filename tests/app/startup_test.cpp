// Runs the real program and compares what it prints, byte for byte.
#include "tests/support/child_process.h"
#include "tests/support/input_tree.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using testsupport::ConsoleText;
using testsupport::Quote;
using testsupport::RunCommand;

// Printed first by every run, before the config file is read.
const std::string kBanner = "\nPitchwork Version 0.23\n";

const std::string kSettings =
    "ES=0.002\nEF=0.006\nRS=0.003\nRF=0.02\nAS=0.004\nAF=0.03\nEW=30\nRW=40\nAW=50\nC=true\n";
const std::string kConfig = "Joystick=Test Stick\n" + kSettings;

// The exact echo of kSettings: decimals to six places, whole numbers after arrows whose spacing
// differs key by key, then an empty line; outputs are compared byte for byte.
const std::string kConfigEcho =
    "\nPitchwork.cfg opened successfully\n"
    "\n"
    "ES --> 0.002000\nEF --> 0.006000\nRS --> 0.003000\nRF --> 0.020000\n"
    "AS --> 0.004000\nAF --> 0.030000\nEW  --> 30\nRW    --> 40\nAW   --> 50\nC --> true\n"
    "\n";

// Resolved once, on the first call, against the current folder and then kept, so a test that
// changes folder must call this first.
std::string Program() {
    static const std::string path =
        std::filesystem::absolute(testsupport::SiblingProgram("pitchwork")).string();
#ifdef _WIN32
    // On Windows the program is taken as Pitchwork.exe in the current folder at the first call.
    static const std::string windowsPath = std::filesystem::absolute("Pitchwork.exe").string();
    return Quote(windowsPath);
#else
    return Quote(path);
#endif
}

const std::string kNoJoysticks = "No joysticks connected\n";

// The forms a binding may take, printed after the text the program could not read.
const char kForms[] =
    "write button N or hat N up, down, left or right (N counted from 0), each optionally followed by on "
    "\"PRODUCT NAME\" for another controller, several separated by commas, or nothing to leave the action "
    "unbound";

// Runs the program with these arguments. On Linux its controllers are those of
// the input tree (none unless a test adds them); Windows has the system's.
class Startup : public testing::Test {
protected:
    // Off Windows the program is pointed at the test's input tree through PITCHWORK_INPUT_ROOT,
    // set for this command only.
    testsupport::ProcessResult Run(const std::string& arguments) {
#ifdef _WIN32
        return RunCommand(Program() + " " + arguments);
#else
        return RunCommand("PITCHWORK_INPUT_ROOT=" + Quote(tree_.Root().string()) + " " + Program() + " " +
                          arguments);
#endif
    }

    testsupport::InputTree tree_;
};

// The separator that the program joins a folder with.
#ifdef _WIN32
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";
#endif

// An empty folder: the program loads defaults, finds no controller and exits with 1.
TEST_F(Startup, MissingFileLoadsDefaults) {
    testsupport::TempFolder empty;
    const auto result = Run(Quote(empty.Path().string()));
    EXPECT_EQ(result.output,
              ConsoleText(kBanner + "\nError opening Pitchwork.cfg --- defaults loaded" + kNoJoysticks));
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(Startup, FolderArgumentWithAndWithoutTrailingSeparator) {
    testsupport::TempFolder folder;
    folder.WriteFile("Pitchwork.cfg", kConfig);
    // Both spellings of the folder must read the same file.
    for (const std::string& argument : {folder.Path().string(), folder.Path().string() + kSeparator}) {
        SCOPED_TRACE(argument);
        const auto result = Run(Quote(argument));
        EXPECT_EQ(result.output, ConsoleText(kBanner + kConfigEcho + kNoJoysticks));
        EXPECT_EQ(result.exitCode, 1);
    }
}

TEST_F(Startup, WithoutArgumentReadsTheCurrentFolder) {
    testsupport::TempFolder folder;
    folder.WriteFile("Pitchwork.cfg", kConfig);
    // Fixes the program's path while the current folder is still the test's own.
    Program(); // its path is taken from the test's own folder
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const auto result = Run("");
    // Restored at once so later tests resolve paths from the folder they expect.
    std::filesystem::current_path(previous);
    EXPECT_EQ(result.output, ConsoleText(kBanner + kConfigEcho + kNoJoysticks));
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(Startup, LinesAfterTheEleventhAreEchoedAndAnUnreadableOneEndsTheProgram) {
    struct Case {
        const char* name;
        std::string after;
        std::string echo;
    };
    const Case cases[] = {
        // Without a binding line it goes on as before: here to the missing controller.
        {"unknown keys only", "; mine\nColour=red\r\n",
         "Colour --> ignored, not a setting Pitchwork knows\n\n" + kNoJoysticks},
        // The file is refused before any controller is looked for.
        {"an unreadable binding", "Elevator trim up=button 3\nRudder trim up=hat 0 sideways\n",
         "Elevator trim up --> button 3\nPitchwork.cfg line 13: cannot read \"hat 0 sideways\"; " +
             std::string(kForms) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder folder;
        folder.WriteFile("Pitchwork.cfg", kConfig + c.after);
        const auto result = Run(Quote(folder.Path().string()));
        EXPECT_EQ(result.output, ConsoleText(kBanner + kConfigEcho + c.echo));
        EXPECT_EQ(result.exitCode, 1);
    }
}

#ifndef _WIN32
using testsupport::KeyBitmapText;

// A keyboard, another pad and two controllers carrying the test's names, of which only the named
// two are attached; the second name holds non-ASCII bytes, so the announcement must match it byte
// for byte.
TEST_F(Startup, AnnouncesTheConfiguredController) {
    const std::string names[] = {"Test Stick", "Saitek\xC2\xAE Pro Flight X52 \xC2\xB5"};
    unsigned number = 0;
    tree_.AddDevice(number++, KeyBitmapText({30, 31}), "AT Keyboard\n");
    tree_.AddDevice(number++, KeyBitmapText({0x130, 0x131}), "Other Pad\n");
    for (const std::string& name : names) {
        tree_.AddDevice(number, KeyBitmapText({0x120, 0x121}), name + "\n");
        tree_.Attach(number++); // attached: its node has a writer
    }
    // With a controller the program goes on into its loop: read up to the
    // announcement, then end it. Its pipe folder is its own, so it finds no
    // simulator and runs in test mode.
    testsupport::TempFolder runtime;
    // Set in this process's environment for the child started below, and unset after the loop.
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    setenv("PITCHWORK_INPUT_ROOT", tree_.Root().c_str(), 1);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        testsupport::TempFolder folder;
        folder.WriteFile("Pitchwork.cfg", "Joystick=" + name + "\n" + kSettings);
        testsupport::ChildProcess program;
        ASSERT_TRUE(
            program.Start(std::filesystem::absolute(testsupport::SiblingProgram("pitchwork")).string(),
                          {folder.Path().string()}));
        std::vector<std::string> before;
        // Waits up to 20 s for the announcement and collects every line printed before it.
        ASSERT_TRUE(program.WaitForLine("Joystick " + name + " detected", 20000, &before));
        std::string printed;
        for (const std::string& line : before) {
            printed += line + "\n";
        }
        EXPECT_EQ(printed, kBanner + kConfigEcho);
        std::string line;
        ASSERT_TRUE(program.ReadLine(&line, 20000));
        // The controller was found, but no simulator answers in the private runtime folder, so
        // test mode follows.
        EXPECT_EQ(line, "No Flight Simulator - Test started");
        // The program stays in its loop, so it is killed.
        program.Kill();
    }
    unsetenv("PITCHWORK_INPUT_ROOT");
    unsetenv("XDG_RUNTIME_DIR");
}

// Node 4 is listed but cannot be opened, so its error is printed beside its name; the keyboard at
// 6 is not among the listed controllers.
TEST_F(Startup, ListsTheAttachedControllersWhenTheConfiguredOneIsMissing) {
    tree_.AddDevice(1, KeyBitmapText({0x130, 0x131}), "Other Pad\n");
    tree_.AddDevice(4, KeyBitmapText({0x120}), "Pedals\n", testsupport::InputTree::Node::Missing);
    tree_.AddDevice(6, KeyBitmapText({30}), "AT Keyboard\n");
    testsupport::TempFolder folder;
    folder.WriteFile("Pitchwork.cfg", kConfig);
    const auto result = Run(Quote(folder.Path().string()));
    EXPECT_EQ(result.output, kBanner + kConfigEcho +
                                 "Joystick Test Stick could not be found\n"
                                 "Attached game controllers:\n"
                                 "\"Other Pad\"\n"
                                 "\"Pedals\" (cannot open " +
                                 tree_.NodePath(4).string() + ": No such file or directory)\n");
    EXPECT_EQ(result.exitCode, 1);
}
#endif

} // namespace
