// Runs the real program and compares what it prints, byte for byte.
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using testsupport::ConsoleText;
using testsupport::Quote;
using testsupport::RunCommand;

const std::string kBanner = "\nPitchwork Version 0.23\n";

const char kConfig[] =
    "Joystick=Test Stick\n"
    "ES=0.002\nEF=0.006\nRS=0.003\nRF=0.02\nAS=0.004\nAF=0.03\nEW=30\nRW=40\nAW=50\nC=true\n";

const std::string kConfigEcho =
    "\nPitchwork.cfg opened successfully\n"
    "\n"
    "ES --> 0.002000\nEF --> 0.006000\nRS --> 0.003000\nRF --> 0.020000\n"
    "AS --> 0.004000\nAF --> 0.030000\nEW  --> 30\nRW    --> 40\nAW   --> 50\nC --> true\n"
    "\n";

std::string Program() {
    static const std::string path =
        std::filesystem::absolute(testsupport::SiblingProgram("pitchwork")).string();
#ifdef _WIN32
    static const std::string windowsPath = std::filesystem::absolute("Pitchwork.exe").string();
    return Quote(windowsPath);
#else
    return Quote(path);
#endif
}

// The separator that the program joins a folder with.
#ifdef _WIN32
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";
#endif

TEST(Startup, MissingFileLoadsDefaults) {
    testsupport::TempFolder empty;
    const auto result = RunCommand(Program() + " " + Quote(empty.Path().string()));
    EXPECT_EQ(result.output, ConsoleText(kBanner + "\nError opening Pitchwork.cfg --- defaults loaded"));
}

TEST(Startup, FolderArgumentWithAndWithoutTrailingSeparator) {
    testsupport::TempFolder folder;
    folder.WriteFile("Pitchwork.cfg", kConfig);
    for (const std::string& argument : {folder.Path().string(), folder.Path().string() + kSeparator}) {
        SCOPED_TRACE(argument);
        const auto result = RunCommand(Program() + " " + Quote(argument));
        EXPECT_EQ(result.output, ConsoleText(kBanner + kConfigEcho));
    }
}

TEST(Startup, WithoutArgumentReadsTheCurrentFolder) {
    testsupport::TempFolder folder;
    folder.WriteFile("Pitchwork.cfg", kConfig);
    const std::string program = Program();
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const auto result = RunCommand(program + " ");
    std::filesystem::current_path(previous);
    EXPECT_EQ(result.output, ConsoleText(kBanner + kConfigEcho));
}

} // namespace
