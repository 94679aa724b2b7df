// The real pitchwork with a fake controller tree and the stand-in simulator:
// what it prints, and what the simulator received.
#include "tests/e2e/trim_scenario.h"
#include "tests/support/child_process.h"
#include "tests/support/input_tree.h"
#include "tests/support/process.h"
#include "tests/support/standin.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include "platform/stream_server.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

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

    // What the program printed so far (nothing of it is read line by line).
    std::string Output() const { return pitchwork_.UnreadOutput(); }

    static std::size_t Occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    // Waits until the program has printed part count times in all.
    bool Printed(const std::string& part, std::size_t count = 1) const {
        return e2e::WaitUntil([&] { return Occurrences(Output(), part) >= count; });
    }

    // A press and its release, once the program has answered with what done waits for.
    void Press(unsigned index, const std::function<bool()>& done) {
        Button(index, true);
        EXPECT_TRUE(e2e::WaitUntil(done)) << "button " << index;
        Button(index, false);
    }

    // Sets one button of the stick held or released, as the kernel reports it.
    void Button(unsigned index, bool held) {
        tree_.Write(3, EventRecord(kEvKey, kFirstButton + index, held ? 1 : 0) + EventRecord(kEvSyn, 0, 0));
    }

    // The ending of the program's output with the test-mode intervals, which vary, as "N".
    static std::string Masked(const std::string& text) {
        return std::regex_replace(text, std::regex("(up : )[0-9]+"), "$1N");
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

// A throttle as event 6: 16 joystick buttons, then 40 more (16 to 55).
constexpr unsigned kThrottle = 6;
void AddThrottle(testsupport::InputTree& tree, unsigned number) {
    std::vector<unsigned> codes;
    for (unsigned code = 0x120; code <= 0x12f; ++code) {
        codes.push_back(code);
    }
    for (unsigned code = 0x2c0; code <= 0x2e7; ++code) {
        codes.push_back(code);
    }
    tree.AddDevice(number, KeyBitmapText(codes), "Throttle\n");
    tree.Attach(number);
}

unsigned ThrottleKey(unsigned button) {
    return button < 16 ? 0x120 + button : 0x2c0 + button - 16;
}

constexpr unsigned kEvAbs = 3;
constexpr unsigned kHat0X = 0x10, kHat0Y = 0x11;

// Every action away from its default button: the stick's hat, the throttle's
// buttons (some beyond the 32 of the old layout), the American spelling.
const std::string kMovedBindings = "Rudder trim down=hat 0 left\n"
                                   "Rudder trim up=hat 0 right\n"
                                   "; the throttle's trim wheel\n"
                                   "Elevator trim down=button 22 on \"Throttle\"\n"
                                   "Elevator trim up=button 21 on \"Throttle\"\n"
                                   "Aileron trim down=button 40 on \"Throttle\"\n"
                                   "Aileron trim up=button 41 on \"Throttle\"\n"
                                   "Centre rudder trim=hat 0 down\n"
                                   "Centre elevator trim=button 11\n"
                                   "Center aileron trim=button 55 on \"Throttle\"\n";

const std::string kMovedEcho = "Rudder trim down --> hat 0 left\n"
                               "Rudder trim up --> hat 0 right\n"
                               "Elevator trim down --> button 22 on \"Throttle\"\n"
                               "Elevator trim up --> button 21 on \"Throttle\"\n"
                               "Aileron trim down --> button 40 on \"Throttle\"\n"
                               "Aileron trim up --> button 41 on \"Throttle\"\n"
                               "Centre rudder trim --> hat 0 down\n"
                               "Centre elevator trim --> button 11\n"
                               "Center aileron trim --> button 55 on \"Throttle\"\n"
                               "\n";

class BindingsEndToEnd : public PitchworkEndToEnd {
protected:
    void SetUp() override {
        PitchworkEndToEnd::SetUp();
        tree_.SetAttribute(3, "capabilities/abs", KeyBitmapText({0, 1, kHat0X, kHat0Y}));
        AddThrottle(tree_, kThrottle);
        config_.WriteFile("Pitchwork.cfg", std::string(e2e::kPitchworkConfig) + kMovedBindings);
    }

    void Hat(unsigned axis, int value) {
        tree_.Write(3, EventRecord(kEvAbs, axis, value) + EventRecord(kEvSyn, 0, 0));
    }
    void ThrottleButton(unsigned number, unsigned button, bool held) {
        tree_.Write(number,
                    EventRecord(kEvKey, ThrottleKey(button), held ? 1 : 0) + EventRecord(kEvSyn, 0, 0));
    }

    // What the program prints up to its last controller announcement.
    static std::string StartOutput() {
        std::string start = e2e::kStartOutput;
        const std::string detected = "Joystick Test Stick detected\n";
        start.insert(start.size() - detected.size(), kMovedEcho);
        return start + "Joystick Throttle detected\n";
    }
};

TEST_F(BindingsEndToEnd, EveryActionMovedAwayFromItsDefaultButtonTrimsAsBefore) {
    std::vector<std::string> arguments = {"--pipe", "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect"};
    arguments.insert(arguments.end(), e2e::kStandinArguments.begin(), e2e::kStandinArguments.end());
    ASSERT_TRUE(standin_.Start(arguments));
    ASSERT_TRUE(e2e::PrepareAircraft(standin_));
    ASSERT_TRUE(StartPitchwork());
    // The scenario's buttons of the old layout, each played on the input now bound to its action.
    const auto play = [this](unsigned index, bool held) {
        switch (index) {
        case 1: // rudder up
            Hat(kHat0X, held ? 1 : 0);
            break;
        case 2: // elevator down
            ThrottleButton(kThrottle, 22, held);
            break;
        case 3: // elevator up
            ThrottleButton(kThrottle, 21, held);
            break;
        case 8: // centre the rudder
            Hat(kHat0Y, held ? 1 : 0);
            break;
        default:
            ADD_FAILURE() << "the scenario presses button " << index;
        }
    };
    EXPECT_EQ(e2e::RunTrimScenario(standin_, play, [this] { return pitchwork_.UnreadOutput(); }), 0)
        << standin_.Summary();
    int exitCode = -1;
    ASSERT_TRUE(pitchwork_.Wait(kTimeoutMs, &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(pitchwork_.ReadRest(kTimeoutMs), StartOutput() + e2e::kScenarioOutput);
}

TEST_F(BindingsEndToEnd, TheThrottleUnpluggedAndBackWhileTheStickGoesOn) {
    ASSERT_TRUE(StartPitchwork());
    ASSERT_TRUE(pitchwork_.WaitForLine("No Flight Simulator - Test started", kTimeoutMs));
    // The old layout's elevator button does nothing now; the wheel does.
    Button(3, true);
    ThrottleButton(kThrottle, 21, true);
    ASSERT_TRUE(Printed("Elevator slow up"));
    Button(3, false);

    tree_.Unplug(kThrottle);
    ASSERT_TRUE(Printed("Joystick Throttle lost"));
    Hat(kHat0X, -1); // the stick still trims
    ASSERT_TRUE(Printed("Rudder fast down"));
    Hat(kHat0X, 0);

    // Back under another number with the wheel still turned: no step for it.
    AddThrottle(tree_, 8);
    ThrottleButton(8, 21, true);
    ASSERT_TRUE(Printed("Joystick Throttle detected"));
    ThrottleButton(8, 21, false);
    ThrottleButton(8, 22, true);
    ASSERT_TRUE(Printed("Elevator slow down"));
    pitchwork_.Kill();
    const std::string rest = pitchwork_.ReadRest(kTimeoutMs);
    EXPECT_TRUE(std::regex_match(rest, std::regex("\nElevator slow up : [0-9]+"
                                                  "\nJoystick Throttle lost"
                                                  "\nRudder fast down: [0-9]+"
                                                  "\nJoystick Throttle detected"
                                                  "\nElevator slow down : [0-9]+")))
        << rest;
}

TEST_F(BindingsEndToEnd, EachRefusedBindingEndsTheProgramNamingItsLine) {
    const std::string counted = " (counted from 0; pitchwork-buttons shows each ";
    struct Case {
        std::string line;
        std::string message;
    };
    const Case cases[] = {
        {"Elevator trim up=button twenty-one on \"Throttle\"",
         "Pitchwork.cfg line 12: cannot read \"button twenty-one on \"Throttle\"\"; write button N or hat N "
         "up, "
         "down, left or right (N counted from 0), each optionally followed by on \"PRODUCT NAME\" for "
         "another "
         "controller, several separated by commas, or nothing to leave the action unbound\n"},
        {"Elevator trim up=button 56 on \"Throttle\"",
         "Joystick Test Stick detected\nJoystick Throttle detected\n"
         "Pitchwork.cfg line 12: \"Throttle\" has no button 56; its buttons are button 0 to button 55" +
             counted + "button's number)\n"},
        {"Elevator trim up=hat 1 up",
         "Joystick Test Stick detected\n"
         "Pitchwork.cfg line 12: \"Test Stick\" has no hat 1; its hats are numbered 0" +
             counted + "hat's number)\n"},
        {"Elevator trim up=hat 0 up\nRudder trim up=button 2, hat 0 up",
         "Elevator trim up --> hat 0 up\n"
         "Pitchwork.cfg line 13: hat 0 up is already bound to Elevator trim up on line 12; one input can "
         "hold "
         "only one action\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        config_.WriteFile("Pitchwork.cfg", std::string(e2e::kPitchworkConfig) + c.line + "\n");
        testsupport::ChildProcess program;
        ASSERT_TRUE(
            program.Start(std::filesystem::absolute(testsupport::SiblingProgram("pitchwork")).string(),
                          {config_.Path().string()}));
        int exitCode = -1;
        ASSERT_TRUE(program.Wait(kTimeoutMs, &exitCode));
        EXPECT_EQ(exitCode, 1);
        const std::string output = program.ReadRest(kTimeoutMs);
        EXPECT_TRUE(output.size() >= c.message.size() &&
                    output.compare(output.size() - c.message.size(), c.message.size(), c.message) == 0)
            << output;
    }
}

constexpr char kConnected[] = "\nConnected to Flight Simulator";
constexpr char kLost[] = "\nConnection to Flight Simulator lost - Test started";
constexpr char kLimits[] = "\nUp Limit=0.261799  Down Limit=0.209440";
constexpr char kTestStep[] = "\nElevator slow up : N";

TEST_F(PitchworkEndToEnd, ServerThatClosesResetsOrDisappearsIsFollowedBackEachTime) {
    // Over TCP, so that the stand-in can reset the connection, on a port that
    // the second stand-in takes over.
    testsupport::StandinProcess first;
    ASSERT_TRUE(first.Start({"--no-pipe", "--no-tcp6", "--period-ms", "600000"}));
    const std::string port = std::to_string(first.Tcp4Port());
    std::filesystem::create_directories(settings_.Path() / "Documents");
    settings_.WriteFile("Documents/SimConnect.cfg",
                        "[SimConnect]\nProtocol=IPv4\nAddress=127.0.0.1\nPort=" + port + "\n");
    ASSERT_TRUE(StartPitchwork());
    ASSERT_TRUE(Printed(kLimits));
    const auto written = [](testsupport::StandinProcess& standin) { return e2e::SetDataValues(standin, 1); };
    Press(3, [&] { return written(first).size() == 1; });

    // Closed: test mode, where a step prints its line, then back within seconds.
    ASSERT_TRUE(first.Command("close"));
    ASSERT_TRUE(Printed(kLost));
    Press(3, [&] { return Printed("\nElevator slow up : "); });
    ASSERT_TRUE(Printed(kConnected, 1));
    ASSERT_TRUE(Printed(kLimits, 2));

    // Reset.
    ASSERT_TRUE(first.Command("fault reset"));
    ASSERT_TRUE(Printed(kLost, 2));
    ASSERT_TRUE(Printed(kConnected, 2));
    ASSERT_TRUE(Printed(kLimits, 3));
    EXPECT_EQ(first.Finish("exit"), 0) << first.Summary(); // every message arrived intact
    // Each connection was set up whole, and the aircraft's trim asked for.
    EXPECT_EQ(e2e::ReceivedCount(first, "Open"), 3u);
    EXPECT_EQ(e2e::ReceivedCount(first, "SubscribeToSystemEvent"), 3u);
    EXPECT_EQ(e2e::ReceivedCount(first, "AddToDataDefinition"), 24u);
    EXPECT_EQ(e2e::ReceivedCount(first, "SetInputGroupPriority"), 3u);
    EXPECT_EQ(e2e::ReceivedCount(first, "RequestDataOnSimObject"), 3u);

    // Gone: a new simulator on the same port, whose aircraft is at zero.
    ASSERT_TRUE(Printed(kLost, 3));
    testsupport::StandinProcess second;
    ASSERT_TRUE(second.Start({"--no-pipe", "--no-tcp6", "--tcp4", port, "--period-ms", "600000"}));
    ASSERT_TRUE(Printed(kConnected, 3));
    ASSERT_TRUE(Printed(kLimits, 4));
    // The press steps from the new aircraft's trim, not from the program's own.
    Press(3, [&] { return written(second).size() == 1; });
    EXPECT_EQ(written(second), (std::vector<double>{static_cast<double>(0.001f)}));

    EXPECT_EQ(second.Finish("quit"), 0) << second.Summary();
    int exitCode = -1;
    ASSERT_TRUE(pitchwork_.Wait(kTimeoutMs, &exitCode));
    EXPECT_EQ(exitCode, 0);
    const std::string expected = std::string(e2e::kStartOutput) + "Connected to Flight Simulator\n" +
                                 kLimits + kLost + kTestStep + kConnected + kLimits + kLost + kConnected +
                                 kLimits + kLost + kConnected + kLimits + "EXIT";
    EXPECT_EQ(Masked(pitchwork_.ReadRest(kTimeoutMs)), expected);
}

TEST_F(PitchworkEndToEnd, StartedBeforeTheServerConnectsWhenItComes) {
    ASSERT_TRUE(StartPitchwork());
    ASSERT_TRUE(Printed("No Flight Simulator - Test started\n"));
    Press(3, [&] { return Printed("\nElevator slow up : "); });

    ASSERT_TRUE(standin_.Start(
        {"--pipe", "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect", "--period-ms", "600000"}));
    ASSERT_TRUE(Printed(kConnected));
    ASSERT_TRUE(Printed(kLimits));
    // From the aircraft's zero, not from the test-mode step's 0.001.
    Press(3, [&] { return !e2e::SetDataValues(standin_, 1).empty(); });
    EXPECT_EQ(e2e::SetDataValues(standin_, 1), (std::vector<double>{static_cast<double>(0.001f)}));

    EXPECT_EQ(standin_.Finish("quit"), 0) << standin_.Summary();
    int exitCode = -1;
    ASSERT_TRUE(pitchwork_.Wait(kTimeoutMs, &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Masked(pitchwork_.ReadRest(kTimeoutMs)), std::string(e2e::kStartOutput) +
                                                           "No Flight Simulator - Test started\n" +
                                                           kTestStep + kConnected + kLimits + "EXIT");
}

TEST_F(PitchworkEndToEnd, ServerGoingAwayDuringTheOpenIsTriedAgain) {
    // A server that hangs up on every client, at once or after the first bytes
    // of the open message, and in the end gives way to the stand-in.
    const std::string pipe = "\\\\.\\pipe\\Microsoft Flight Simulator\\SimConnect";
    std::string error;
    auto listener = platform::ListenPipe(pipe, &error);
    ASSERT_NE(listener, nullptr) << error;
    std::atomic<int> accepted{0};
    std::thread hangUp([&] {
        while (auto connection = listener->Accept()) {
            if (accepted.fetch_add(1) % 2 == 1) {
                char head[16];
                (void)connection->Read(head, sizeof head);
            }
            connection->Close(false);
        }
    });
    ASSERT_TRUE(StartPitchwork());
    // The start-up attempt and at least two tries after it.
    EXPECT_TRUE(e2e::WaitUntil([&] { return accepted.load() >= 4; }));
    listener->Stop();
    hangUp.join();
    listener.reset();

    ASSERT_TRUE(standin_.Start({"--pipe", pipe, "--period-ms", "600000"}));
    ASSERT_TRUE(Printed(kLimits));
    EXPECT_EQ(standin_.Finish("quit"), 0) << standin_.Summary();
    int exitCode = -1;
    ASSERT_TRUE(pitchwork_.Wait(kTimeoutMs, &exitCode));
    EXPECT_EQ(exitCode, 0);

    // An open the server dropped either failed (nothing said) or was taken for
    // a connection that was lost at once.
    const std::string output = pitchwork_.ReadRest(kTimeoutMs);
    ASSERT_EQ(output.rfind(e2e::kStartOutput, 0), 0u) << output;
    const std::string run = output.substr(std::strlen(e2e::kStartOutput));
    const std::regex expected(
        "(Connected to Flight Simulator\n\nConnection to Flight Simulator lost - Test started|"
        "No Flight Simulator - Test started\n)"
        "(\nConnected to Flight Simulator\nConnection to Flight Simulator lost - Test started)*"
        "\nConnected to Flight Simulator\nUp Limit=0\\.261799  Down Limit=0\\.209440EXIT");
    EXPECT_TRUE(std::regex_match(run, expected)) << run;
}

} // namespace
