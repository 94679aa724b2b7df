// The real pitchwork with hold repeat on: in a pseudo-terminal, where it keeps
// a status line below its messages, and on a pipe, where it writes what it
// always wrote. The stand-in simulator and a fake controller tree play the
// rest.
#include "tests/e2e/trim_scenario.h"
#include "tests/support/child_process.h"
#include "tests/support/input_tree.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/standin.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace {

using e2e::kTimeoutMs;
using e2e::WaitUntil;

// These are joystick button numbers, which Button turns into key codes from 0x120: 3 is elevator
// trim up and 1 is rudder trim up.
constexpr unsigned kElevatorUp = 3;
constexpr unsigned kRudderUp = 1;
// Both the pseudo-terminal and the screen model use this width, so rendered rows match what the
// program laid out.
constexpr int kColumns = 100;

// Slow steps only, so that every value written is the one before plus 0.001.
const std::string kHoldSettings =
    "Hold repeat delay=300\nHold repeat rate=25\nHold repeat fast after=3600000\n";

class HoldAndStatus : public testing::Test {
protected:
    // Points the runtime folder, config folders and HOME into temporary folders, drops the
    // SimConnect port variables and aims PITCHWORK_INPUT_ROOT at the fake tree; programs started
    // later inherit all of it. The one stick has twelve buttons, 0x120 to 0x12b, and is attached.
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (settings_.Path() / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (settings_.Path() / "system").c_str(), 1);
        setenv("HOME", settings_.Path().c_str(), 1);
        setenv("TERM", "xterm", 1);
        unsetenv("SimConnect_Port_IPv4");
        unsetenv("SimConnect_Port_IPv6");
        setenv("PITCHWORK_INPUT_ROOT", tree_.Root().c_str(), 1);
        tree_.AddDevice(3,
                        testsupport::KeyBitmapText({0x120, 0x121, 0x122, 0x123, 0x124, 0x125, 0x126, 0x127,
                                                    0x128, 0x129, 0x12a, 0x12b}),
                        "Test Stick\n");
        tree_.Attach(3);
    }

    void TearDown() override {
        for (const char* name :
             {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "PITCHWORK_INPUT_ROOT"}) {
            unsetenv(name);
        }
    }

    // Writes a key event for the button's code followed by a sync record, in one write to the
    // stick's node.
    void Button(unsigned index, bool held) {
        tree_.Write(3, testsupport::EventRecord(1, 0x120 + index, held ? 1 : 0) +
                           testsupport::EventRecord(0, 0, 0));
    }

    std::string Program() const {
        return std::filesystem::absolute(testsupport::SiblingProgram("pitchwork")).string();
    }

    testsupport::TempFolder runtime_;
    testsupport::TempFolder settings_;
    testsupport::TempFolder config_;
    testsupport::InputTree tree_;
};

// Renders the bytes through a terminal model, so cursor moves and overwritten status text leave no
// trace in the result.
std::string Screen(const std::string& bytes) {
    testsupport::TerminalScreen screen(kColumns);
    screen.Feed(bytes);
    return screen.Text();
}

// The terminal's row under the cursor: the status line while one is shown.
std::string CursorRow(const std::string& bytes) {
    testsupport::TerminalScreen screen(kColumns);
    screen.Feed(bytes);
    return screen.CursorRow();
}

TEST_F(HoldAndStatus, InATerminalTheStatusLineShowsTheAircraftAndAHoldRepeats) {
    testsupport::StandinProcess standin;
    std::vector<std::string> arguments = {"--pipe", "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect"};
    arguments.insert(arguments.end(), e2e::kStandinArguments.begin(), e2e::kStandinArguments.end());
    ASSERT_TRUE(standin.Start(arguments));
    ASSERT_TRUE(standin.Command("set elevator 0.1"));
    ASSERT_TRUE(standin.Command("set rudder -0.25"));
    config_.WriteFile("Pitchwork.cfg", e2e::kPitchworkConfig + kHoldSettings);
    testsupport::PtyProcess pitchwork;
    ASSERT_TRUE(pitchwork.Start(Program(), {config_.Path().string()}, kColumns));

    // The aircraft's trims and its limits (15 and 12 degrees), from the first snapshot.
    const std::string atStart = "Connected  Elevator +5.73 deg (38% of up)  Rudder -25.0%  Aileron +0.0%";
    // 0.1 radian is 5.73 degrees, 38% of the 15-degree up limit, and the rudder's -0.25 shows as
    // -25.0%.
    ASSERT_TRUE(WaitUntil([&] { return CursorRow(pitchwork.Output()) == atStart; }))
        << Screen(pitchwork.Output());
    ASSERT_TRUE(WaitUntil([&] { return e2e::ReceivedCount(standin, "SetInputGroupPriority") == 1; }));

    // Held: the press, then a repeat every 40 ms after 300 ms.
    Button(kElevatorUp, true);
    // Eight writes are the press and at least seven repeats.
    ASSERT_TRUE(WaitUntil([&] { return e2e::SetDataValues(standin, 1).size() >= 8; }));
    Button(kElevatorUp, false);
    // Two rudder presses after the release: no elevator step comes between them.
    Button(kRudderUp, true);
    ASSERT_TRUE(WaitUntil([&] { return e2e::SetDataValues(standin, 3).size() == 1; }));
    Button(kRudderUp, false);
    // This is the elevator count after the first rudder press; it must not grow during the second.
    const std::size_t afterRelease = e2e::SetDataValues(standin, 1).size();
    Button(kRudderUp, true);
    ASSERT_TRUE(WaitUntil([&] { return e2e::SetDataValues(standin, 3).size() == 2; }));
    Button(kRudderUp, false);

    const std::vector<double> elevator = e2e::SetDataValues(standin, 1);
    EXPECT_EQ(elevator.size(), afterRelease);
    for (std::size_t i = 0; i < elevator.size(); ++i) {
        // With slow steps only, write i is 0.1 plus 0.001 times i+1: 0.101, then 0.102, and so on.
        EXPECT_NEAR(elevator[i], 0.1 + 0.001 * static_cast<double>(i + 1), 1e-9) << i;
    }
    // The rudder window is -1: every rudder step is fast (0.01).
    const std::vector<double> rudder = e2e::SetDataValues(standin, 3);
    ASSERT_EQ(rudder.size(), 2u);
    // -0.25 plus two fast steps of 0.01 gives -0.23.
    EXPECT_NEAR(rudder[1], -0.23, 1e-9);

    char expected[128];
    // Built from the last elevator write with the same conversions: radians to degrees, and the
    // share of the 15-degree up limit as a percent.
    std::snprintf(expected, sizeof expected,
                  "Connected  Elevator %+.2f deg (%.0f%% of up)  Rudder -23.0%%  Aileron +0.0%%",
                  elevator.back() * 180.0 / 3.141592653589793,
                  elevator.back() / (15.0 * 3.141592653589793 / 180.0) * 100.0);
    EXPECT_TRUE(WaitUntil([&] { return CursorRow(pitchwork.Output()) == expected; }))
        << Screen(pitchwork.Output());

    ASSERT_TRUE(standin.Command("quit"));
    int exitCode = -1;
    ASSERT_TRUE(pitchwork.Wait(kTimeoutMs, &exitCode));
    EXPECT_EQ(exitCode, 0);
    // At the end the status line is gone and the messages stand as they
    // would without it.
    std::string messages = e2e::kStartOutput;
    // The hold settings echo right after the C line and its blank line, so they are inserted at
    // that point of the usual start output.
    const std::string echoEnd = "C --> true\n\n";
    messages.insert(
        messages.find(echoEnd) + echoEnd.size(),
        "Hold repeat delay --> 300\nHold repeat rate --> 25\nHold repeat fast after --> 3600000\n\n");
    messages += "Connected to Flight Simulator\n\nUp Limit=0.261799  Down Limit=0.209440EXIT";
    EXPECT_EQ(Screen(pitchwork.Output()), Screen(messages));
}

TEST_F(HoldAndStatus, OnAPipeOrWithDisplayOffNoStatusLineAndEveryRepeatPrinted) {
    struct Case {
        const char* what;
        bool terminal;
        const char* display;
    };
    // The pipe case writes no Display line; the terminal case switches the display off in the
    // file.
    const Case cases[] = {{"a pipe", false, ""}, {"a terminal with Display=off", true, "Display=off\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config_.WriteFile("Pitchwork.cfg", e2e::kPitchworkConfig + kHoldSettings + c.display);
        testsupport::PtyProcess inTerminal;
        testsupport::ChildProcess onPipe;
        ASSERT_TRUE(c.terminal ? inTerminal.Start(Program(), {config_.Path().string()}, kColumns)
                               : onPipe.Start(Program(), {config_.Path().string()}));
        // Picks the output source that matches the case.
        const auto output = [&] { return c.terminal ? inTerminal.Output() : onPipe.UnreadOutput(); };
        ASSERT_TRUE(WaitUntil(
            [&] { return output().find("No Flight Simulator - Test started") != std::string::npos; }));
        Button(kElevatorUp, true); // no simulator: test mode prints each step
        const std::regex step("Elevator slow up : [0-9]+");
        const auto steps = [&] {
            const std::string text = output();
            return static_cast<std::size_t>(
                std::distance(std::sregex_iterator(text.begin(), text.end(), step), std::sregex_iterator()));
        };
        // Five step lines show that the press and its repeats have been printed.
        ASSERT_TRUE(WaitUntil([&] { return steps() >= 5; }));
        Button(kElevatorUp, false);
        if (c.terminal) {
            inTerminal.Kill();
        } else {
            onPipe.Kill();
        }
        int exitCode = 0;
        // The comma expression waits for the terminal child to end before taking its output; the
        // pipe case reads what remains.
        std::string text = c.terminal ? (inTerminal.Wait(kTimeoutMs, &exitCode), inTerminal.Output())
                                      : onPipe.ReadRest(kTimeoutMs);
        // The terminal turns line ends into \r\n, so normalising them lets one pattern fit both
        // cases.
        text = std::regex_replace(text, std::regex("\r\n"), "\n");
        // Neither case may contain escape sequences or status text.
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find("Connected  "), std::string::npos);
        EXPECT_EQ(text.find("Test mode  "), std::string::npos);
        // After the start, nothing but the step lines: the press and its repeats.
        const std::size_t from = text.find("Test started\n") + std::string("Test started\n").size();
        const std::string after = text.substr(from);
        EXPECT_TRUE(std::regex_match(after, std::regex("(\nElevator slow up : [0-9]+)+"))) << after;
    }
}

} // namespace
