// The real pitchwork with a fake controller tree and the stand-in simulator:
// what it prints, and what the simulator received.
#include "tests/support/child_process.h"
#include "tests/support/input_tree.h"
#include "tests/support/process.h"
#include "tests/support/standin.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using testsupport::ChildProcess;
using testsupport::EventRecord;
using testsupport::InputTree;
using testsupport::Json;
using testsupport::KeyBitmapText;
using testsupport::StandinProcess;
using testsupport::TempFolder;

constexpr std::uint32_t kTimeoutMs = 20000;
constexpr unsigned kEvKey = 1;
constexpr unsigned kEvSyn = 0;
constexpr unsigned kFirstButton = 0x120; // BTN_TRIGGER: button 0 of a joystick

// Elevator window 0: every elevator step is slow. Rudder window -1: every
// rudder step is fast. Centring on.
const char kConfig[] = "Joystick=Test Stick\n"
                       "ES=0.001\nEF=0.005\nRS=0.002\nRF=0.01\nAS=0\nAF=0\nEW=0\nRW=-1\nAW=25\nC=true\n";
const std::string kStartOutput = "\nPitchwork Version 0.23\n"
                                 "\nPitchwork.cfg opened successfully\n"
                                 "\n"
                                 "ES --> 0.001000\nEF --> 0.005000\nRS --> 0.002000\nRF --> 0.010000\n"
                                 "AS --> 0.000000\nAF --> 0.000000\nEW  --> 0\nRW    --> -1\nAW   --> 25\n"
                                 "C --> true\n"
                                 "\n"
                                 "Joystick Test Stick detected\n";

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
        config_.WriteFile("Pitchwork.cfg", kConfig);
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

    void Press(unsigned index) {
        Button(index, true);
        Pause(30);
        Button(index, false);
        Pause(30);
    }

    static void Pause(int milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    // Set-data messages the stand-in received for a definition.
    std::vector<double> Writes(std::uint64_t definition) const {
        std::vector<double> values;
        for (const Json& entry : standin_.Log("in")) {
            if (entry.Str("name") == "SetDataOnSimObject" && entry.U64("defineId") == definition) {
                for (double value : entry.Numbers("values")) {
                    values.push_back(value);
                }
            }
        }
        return values;
    }

    // Waits until the stand-in's log satisfies done; false after the time-out.
    bool WaitFor(const std::function<bool()>& done) const {
        for (int waited = 0; waited < static_cast<int>(kTimeoutMs); waited += 10) {
            if (done()) {
                return true;
            }
            Pause(10);
        }
        return false;
    }

    std::size_t Received(const std::string& name) const {
        std::size_t count = 0;
        for (const Json& entry : standin_.Log("in")) {
            count += entry.Str("name") == name ? 1 : 0;
        }
        return count;
    }

    TempFolder runtime_;
    TempFolder settings_;
    TempFolder config_;
    InputTree tree_;
    StandinProcess standin_;
    ChildProcess pitchwork_;
    std::ofstream fifo_;
};

TEST_F(PitchworkEndToEnd, TrimsTheAircraftUntilTheSimulatorQuits) {
    ASSERT_TRUE(standin_.Start(
        {"--pipe", "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect", "--period-ms", "50"}));
    ASSERT_TRUE(StartPitchwork());
    ASSERT_TRUE(standin_.Command("waitfor open"));
    // The event thread's set-up is the last thing before both loops run.
    ASSERT_TRUE(WaitFor([&] { return Received("SetInputGroupPriority") == 1; }));

    Press(3); // elevator up, slow
    ASSERT_TRUE(WaitFor([&] { return Writes(1).size() == 1; }));
    Press(2); // elevator down, slow
    Press(1); // rudder up, fast
    ASSERT_TRUE(WaitFor([&] { return Writes(1).size() == 2 && Writes(3).size() == 1; }));
    EXPECT_EQ(Writes(1), (std::vector<double>{static_cast<double>(0.001f), 0.0}));
    EXPECT_EQ(Writes(3), (std::vector<double>{static_cast<double>(0.01f)}));

    // The simulator's snapshots replace the program's values; then the
    // centring button pulls the rudder back from 0.0105.
    ASSERT_TRUE(standin_.Command("set rudder 0.0105"));
    ASSERT_TRUE(standin_.Command("simstart"));
    ASSERT_TRUE(WaitFor([&] { return Received("RequestDataOnSimObject") == 1; }));
    Pause(300); // several snapshots
    Button(8, true);
    ASSERT_TRUE(WaitFor([&] {
        const auto writes = Writes(3);
        return !writes.empty() && std::fabs(writes.back() - 0.0005) < 1e-9;
    }));
    Button(8, false);
    const auto rudder = Writes(3);
    ASSERT_GE(rudder.size(), 11u);
    EXPECT_NEAR(rudder[1], 0.0095, 1e-9);
    for (std::size_t i = 1; i < rudder.size(); ++i) {
        // Each centring write is one step of 0.001 below 0.0105 (a snapshot
        // taken before the latest write can make the run repeat a step).
        const double steps = (0.0105 - rudder[i]) / 0.001;
        EXPECT_NEAR(steps, std::round(steps), 1e-6) << rudder[i];
    }

    EXPECT_EQ(standin_.Finish("quit"), 0) << standin_.Summary();
    int exitCode = -1;
    ASSERT_TRUE(pitchwork_.Wait(kTimeoutMs, &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(pitchwork_.ReadRest(kTimeoutMs), kStartOutput + "Connected to Flight Simulator\n"
                                                              "\nSim Start Event"
                                                              "\nUp Limit=0.261799  Down Limit=0.209440"
                                                              "EXIT");
    EXPECT_EQ(Received("Open"), 1u);
    EXPECT_EQ(Received("SubscribeToSystemEvent"), 1u);
    EXPECT_EQ(Received("AddToDataDefinition"), 8u);
}

TEST_F(PitchworkEndToEnd, TestModeWithNothingListening) {
    ASSERT_TRUE(StartPitchwork());
    std::vector<std::string> lines;
    ASSERT_TRUE(pitchwork_.WaitForLine("No Flight Simulator - Test started", kTimeoutMs, &lines));
    Pause(100);
    Press(3);
    std::string line;
    ASSERT_TRUE(pitchwork_.ReadLine(&line, kTimeoutMs)); // the step messages begin with their line feed
    EXPECT_EQ(line, "");
    Press(0);
    ASSERT_TRUE(pitchwork_.ReadLine(&line, kTimeoutMs));
    EXPECT_EQ(line.rfind("Elevator slow up : ", 0), 0u) << line;
    pitchwork_.Kill();
    const std::string rest = pitchwork_.ReadRest(kTimeoutMs);
    EXPECT_EQ(rest.rfind("Rudder fast down: ", 0), 0u) << rest;
}

} // namespace
