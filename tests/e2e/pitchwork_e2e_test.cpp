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
#include <regex>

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
        tree_.Attach(3);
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
        tree_.Write(3, EventRecord(kEvKey, kFirstButton + index, held ? 1 : 0) + EventRecord(kEvSyn, 0, 0));
    }

    TempFolder runtime_;
    TempFolder settings_;
    TempFolder config_;
    testsupport::InputTree tree_;
    testsupport::StandinProcess standin_;
    testsupport::ChildProcess pitchwork_;
};

TEST_F(PitchworkEndToEnd, TrimsTheAircraftUntilTheSimulatorQuits) {
    // The stand-in serves the pipe the program tries first with no settings.
    ASSERT_TRUE(standin_.Start(
        {"--pipe", "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect", "--period-ms", "50"}));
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

TEST_F(PitchworkEndToEnd, StickPulledOutAndPluggedBackIn) {
    ASSERT_TRUE(StartPitchwork());
    ASSERT_TRUE(pitchwork_.WaitForLine("No Flight Simulator - Test started", kTimeoutMs));
    auto printed = [this](const char* text) {
        return e2e::WaitUntil([&] { return pitchwork_.UnreadOutput().find(text) != std::string::npos; });
    };
    Button(3, true); // elevator up, held until after the gap
    ASSERT_TRUE(printed("Elevator slow up"));

    tree_.Unplug(3);
    ASSERT_TRUE(printed("Joystick Test Stick lost"));
    // Back under another number with the button still held: no step for it.
    tree_.AddDevice(5, KeyBitmapText({0x120, 0x121, 0x122, 0x123}), "Test Stick\n");
    tree_.Write(5, EventRecord(kEvKey, kFirstButton + 3, 1) + EventRecord(kEvSyn, 0, 0));
    ASSERT_TRUE(printed("Joystick Test Stick detected"));

    // Let go, then rudder down; then elevator down pressed and released
    // between two polls.
    tree_.Write(5, EventRecord(kEvKey, kFirstButton + 3, 0) + EventRecord(kEvSyn, 0, 0));
    tree_.Write(5, EventRecord(kEvKey, kFirstButton + 0, 1) + EventRecord(kEvSyn, 0, 0));
    ASSERT_TRUE(printed("Rudder"));
    tree_.Write(5, EventRecord(kEvKey, kFirstButton + 2, 1) + EventRecord(kEvSyn, 0, 0) +
                       EventRecord(kEvKey, kFirstButton + 2, 0) + EventRecord(kEvSyn, 0, 0));
    ASSERT_TRUE(printed("Elevator slow down"));
    pitchwork_.Kill();
    const std::string rest = pitchwork_.ReadRest(kTimeoutMs);
    EXPECT_TRUE(std::regex_match(rest, std::regex("\nElevator slow up : [0-9]+"
                                                  "\nJoystick Test Stick lost"
                                                  "\nJoystick Test Stick detected"
                                                  "\nRudder fast down: [0-9]+"
                                                  "\nElevator slow down : [0-9]+")))
        << rest;
}

} // namespace
