// The real pitchwork with a fake controller tree and the stand-in simulator:
// what it prints, and what the simulator received.
#include "tests/e2e/trim_scenario.h"
#include "tests/support/child_process.h"
#include "tests/support/input_tree.h"
#include "tests/support/process.h"
#include "tests/support/standin.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using e2e::kTimeoutMs;
using testsupport::EventRecord;
using testsupport::KeyBitmapText;
using testsupport::TempFolder;

constexpr unsigned kEvKey = 1;
constexpr unsigned kEvSyn = 0;
constexpr unsigned kFirstButton = 0x120; // button 0 of a joystick

class PitchworkEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        // Everything the program looks at is this test's own: the pipe folder,
        // the settings folders, no published ports, the controller tree.
        setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (settings_.Path() / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (settings_.Path() / "system").c_str(), 1);
        setenv("HOME", settings_.Path().c_str(), 1);
        unsetenv("SimConnect_Port_IPv4");
        unsetenv("SimConnect_Port_IPv6");
        setenv("PITCHWORK_INPUT_ROOT", tree_.Root().c_str(), 1);
        tree_.AddDevice(3,
                        KeyBitmapText({0x120, 0x121, 0x122, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128, 0x129,
                                       0x12a, 0x12b}),
                        "Test Stick\n");
        config_.WriteFile("Pitchwork.cfg", e2e::kPitchworkConfig);
    }

    void TearDown() override {
        for (const char* name :
             {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "PITCHWORK_INPUT_ROOT"}) {
            unsetenv(name);
        }
    }

    bool StartPitchwork() {
        return pitchwork_.Start(std::filesystem::absolute(testsupport::SiblingProgram("pitchwork")).string(),
                                {config_.Path().string()});
    }

    // Sets one button of the stick held or released, as the kernel reports it.
    void Button(unsigned index, bool held) {
        if (!fifo_.is_open()) {
            fifo_.open(tree_.NodePath(3), std::ios::binary | std::ios::out);
        }
        const std::string records =
            EventRecord(kEvKey, kFirstButton + index, held ? 1 : 0) + EventRecord(kEvSyn, 0, 0);
        fifo_.write(records.data(), static_cast<std::streamsize>(records.size()));
        fifo_.flush();
    }

    TempFolder runtime_;
    TempFolder settings_;
    TempFolder config_;
    testsupport::InputTree tree_;
    testsupport::StandinProcess standin_;
    testsupport::ChildProcess pitchwork_;
    std::ofstream fifo_;
};

TEST_F(PitchworkEndToEnd, TrimsTheAircraftUntilTheSimulatorQuits) {
    // The stand-in serves the pipe the program tries first with no settings.
    std::vector<std::string> arguments = {"--pipe", "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect"};
    arguments.insert(arguments.end(), e2e::kStandinArguments.begin(), e2e::kStandinArguments.end());
    ASSERT_TRUE(standin_.Start(arguments));
    ASSERT_TRUE(e2e::PrepareAircraft(standin_));
    ASSERT_TRUE(StartPitchwork());
    EXPECT_EQ(e2e::RunTrimScenario(
                  standin_, [this](unsigned index, bool held) { Button(index, held); },
                  [this] { return pitchwork_.UnreadOutput(); }),
              0)
        << standin_.Summary();
    int exitCode = -1;
    ASSERT_TRUE(pitchwork_.Wait(kTimeoutMs, &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(pitchwork_.ReadRest(kTimeoutMs), std::string(e2e::kStartOutput) + e2e::kScenarioOutput);
}

TEST_F(PitchworkEndToEnd, TestModeWithNothingListening) {
    ASSERT_TRUE(StartPitchwork());
    ASSERT_TRUE(pitchwork_.WaitForLine("No Flight Simulator - Test started", kTimeoutMs));
    Button(3, true); // elevator up, slow: the window is 0
    std::string line;
    ASSERT_TRUE(pitchwork_.ReadLine(&line, kTimeoutMs)); // the step messages begin with their line feed
    EXPECT_EQ(line, "");
    Button(0, true); // rudder down, fast
    ASSERT_TRUE(pitchwork_.ReadLine(&line, kTimeoutMs));
    EXPECT_EQ(line.rfind("Elevator slow up : ", 0), 0u) << line;
    pitchwork_.Kill();
    const std::string rest = pitchwork_.ReadRest(kTimeoutMs);
    EXPECT_EQ(rest.rfind("Rudder fast down: ", 0), 0u) << rest;
}

} // namespace
