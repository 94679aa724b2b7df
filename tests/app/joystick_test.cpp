// Controller enumeration, selection and polling against the fake service.
#include "app/app_state.h"
#include "app/console_output.h"
#include "app/joystick.h"
#include "app/startup.h"
#include "tests/support/fake_game_controller.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#include "tests/app/recording_sim_api.h"
#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::kDiOk;
using testsupport::ConsoleText;
using testsupport::FakeController;

// One error result used wherever a table needs a device probe or a name query to fail.
constexpr platform::ControllerResult kFailed = platform::kDiErrInputLost;

// Copies each byte into one product-text element, so it suits ASCII names only.
platform::ProductText Text(const std::string& ascii) {
    return platform::ProductText(ascii.begin(), ascii.end());
}

// Each test starts from reset application state, an empty controller list and the console
// redirected to a file in a temporary folder, so the printed bytes can be compared exactly.
class Joystick : public testing::Test {
protected:
    void SetUp() override {
        ResetApplicationState();
        JoystickList = JoystickListRecord{};
        JoystickState = {};
        // A text-mode stream, as standard output is: on Windows the wide
        // messages are converted to bytes and line feeds become CR LF.
        output_ = std::fopen(OutputPath().string().c_str(), "w");
        // An assertion in SetUp stops the test before anything writes to a null stream.
        ASSERT_NE(output_, nullptr);
        ConsoleStream = output_;
    }

    void TearDown() override {
        // The console goes back to stdout before the file is closed, so nothing writes through a
        // closed stream.
        ConsoleStream = stdout;
        if (output_ != nullptr) {
            (void)std::fclose(output_);
            output_ = nullptr;
        }
        JoystickList = JoystickListRecord{};
    }

    // A clean start for the next case of a table.
    void Fresh() {
        // Loops over a table reuse one fixture, so this gives each case reset state and a file
        // reopened with "w", whose truncation leaves only that case's output for Printed.
        TearDown();
        SetUp();
    }

    // Creates the service and enumerates, as start-up does.
    void Enumerate() {
        // A failed assertion here returns from Enumerate only; the test goes on with an empty
        // list.
        ASSERT_EQ(platform::CreateGameControllerService(&JoystickList.directInput), kDiOk);
        // The callback receives JoystickList as its context and adds each device it configures.
        JoystickList.directInput->EnumDevices(platform::kGameControllerClass, EnumJoysticksCallback,
                                              &JoystickList, platform::kAllDevices);
    }

    std::filesystem::path OutputPath() const { return outputFolder_.Path() / "console.txt"; }

    // What reached the stream, byte for byte.
    std::string Printed() {
        (void)std::fflush(output_);
        return testsupport::ReadFileBytes(OutputPath());
    }

    // Reads the name back from the listed device itself; index has to be below JoystickList.count.
    platform::ProductText ListedName(std::uint32_t index) {
        platform::DeviceInformationRecord information;
        EXPECT_EQ(JoystickList.devices[index]->GetDeviceInfo(&information), kDiOk);
        return information.tszProductName;
    }

    testsupport::TempFolder outputFolder_;
    testsupport::FakeGameControllers fakes_;
    std::FILE* output_ = nullptr;
};

TEST_F(Joystick, EnumerationConfiguresEveryDeviceAndLeavesOutThoseNotCreated) {
    auto first = fakes_.Add(Text("First"));
    auto broken = fakes_.Add(Text("Broken"));
    auto third = fakes_.Add(Text("Third"));
    // Only this device fails to be created, so the list keeps the other two in their order and
    // count is 2.
    broken->SetCreateResult(platform::kDiErrDeviceNotRegistered);

    Enumerate();

    EXPECT_EQ(fakes_.EnumeratedClass(), platform::kGameControllerClass);
    EXPECT_EQ(fakes_.EnumeratedFlags(), platform::kAllDevices);
    ASSERT_EQ(JoystickList.count, 2u);
    EXPECT_EQ(ListedName(0), Text("First"));
    EXPECT_EQ(ListedName(1), Text("Third"));
    // Shared, background access (2 | 8), set before the data format.
    const std::vector<std::string> configured = {"SetCooperativeLevel 10", "SetDataFormat", "Acquire"};
    EXPECT_EQ(first->Calls(), configured);
    EXPECT_EQ(third->Calls(), configured);
    // A device that was never created receives no configuration calls.
    EXPECT_TRUE(broken->Calls().empty());
}

TEST_F(Joystick, SelectionByProductName) {
    // Both flags default to true, so {"Stick"} is a device that answers the probe and reports its
    // name.
    struct Device {
        const char* name;
        bool answers = true; // the probe succeeds
        bool namesItself = true;
    };
    struct Case {
        const char* configured;
        std::vector<Device> devices;
        int selected;
        const char* printed;
    };
    // The tables show the rules: a match is exact, with case and spaces counted; with two matches
    // the later index is chosen and a detected line is printed for each; an empty configured name
    // matches an empty product name; a device whose probe fails is never chosen; not found lists
    // every attached name in quotes.
    const Case cases[] = {
        {"Stick", {{"Stick"}, {"Pad"}, {"Stick"}}, 2, "Joystick Stick detected\nJoystick Stick detected\n"},
        {"Stick",
         {{"stick"}, {" Stick"}, {"Stick "}},
         -1,
         "Joystick Stick could not be found\nAttached game controllers:\n\"stick\"\n\" Stick\"\n\"Stick "
         "\"\n"},
        {" Stick",
         {{"Stick"}},
         -1,
         "Joystick  Stick could not be found\nAttached game controllers:\n\"Stick\"\n"},
        {"", {{"Stick"}, {""}}, 1, "Joystick  detected\n"},
        {"", {{"Stick"}}, -1, "Joystick  could not be found\nAttached game controllers:\n\"Stick\"\n"},
        {"Stick",
         {{"Stick", false}},
         -1,
         "Joystick Stick could not be found\nAttached game controllers:\n\"Stick\"\n"},
        {"Stick", {{"Stick"}, {"Stick", false}}, 0, "Joystick Stick detected\n"},
        // A device that cannot name itself is not taken for the one before it.
        {"Stick", {{"Stick"}, {"Pad", true, false}}, 0, "Joystick Stick detected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "configured \"" << c.configured << "\", first device \""
                                        << c.devices.front().name << "\"");
        Fresh();
        testsupport::FakeGameControllers fakes;
        for (const Device& d : c.devices) {
            auto device = fakes.Add(Text(d.name));
            device->SetStateResult(d.answers ? kDiOk : kFailed);
            device->SetInfoResult(d.namesItself ? kDiOk : kFailed);
        }
        JoystickName = c.configured;
        Enumerate();

        // The chosen index is both returned and stored in SelectedJoystick; -1 when nothing
        // matched.
        EXPECT_EQ(SelectJoystick(), c.selected);
        EXPECT_EQ(SelectedJoystick, c.selected);
        EXPECT_EQ(Printed(), ConsoleText(c.printed));
    }
}

TEST_F(Joystick, NonAsciiNamesMatchTheirProductName) {
    struct Case {
        const char* configured; // UTF-8, as Pitchwork.cfg holds it
        platform::ProductText product;
    };
    const Case cases[] = {
        {"Saitek\xC2\xAE X52 Pro", PW_PRODUCT_TEXT("Saitek\u00AE X52 Pro")},
        {"\xC2\xB5Stick", PW_PRODUCT_TEXT("\u00B5Stick")},
        {"Kn\xC3\xBCppel \xE2\x84\xA2", PW_PRODUCT_TEXT("Kn\u00FCppel \u2122")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        Fresh();
        testsupport::FakeGameControllers fakes;
#ifdef _WIN32
        // What widening byte by byte with sign extension would have matched.
        platform::ProductText signExtended;
        for (const char* p = c.configured; *p != '\0'; ++p) {
            // Each byte is sign-extended, e.g. 0xC2 becomes the element 0xFFC2 rather than 0x00C2,
            // which is the wrong widening the decoy would match.
            signExtended += static_cast<wchar_t>(static_cast<std::int16_t>(static_cast<signed char>(*p)));
        }
        // The decoy takes index 0, so only a correct UTF-8 decoding selects index 1.
        fakes.Add(signExtended);
#else
        fakes.Add(Text("Decoy"));
#endif
        fakes.Add(c.product);
        JoystickName = c.configured;
        Enumerate();

        // Index 1 is the device carrying the real product name.
        EXPECT_EQ(SelectJoystick(), 1);
        // Whole, as UTF-8, in a file or a pipe.
        EXPECT_EQ(Printed(), ConsoleText(std::string("Joystick ") + c.configured + " detected\n"));
    }
}

TEST_F(Joystick, NotFoundListsTheAttachedControllersWithTheirProblems) {
    fakes_.Add(Text("Pad"));
    auto locked = fakes_.Add(Text("Pedals"));
    // This device's probe fails and it reports an access problem, which the list prints in
    // parentheses after its name.
    locked->SetStateResult(platform::kDiErrNotAcquired);
    locked->SetAccessProblem(
        "cannot open /dev/input/event7: Permission denied; this user needs read access to it");
    JoystickName = "Stick";
    Enumerate();

    EXPECT_EQ(SelectJoystick(), -1);
    EXPECT_EQ(
        Printed(),
        ConsoleText("Joystick Stick could not be found\n"
                    "Attached game controllers:\n"
                    "\"Pad\"\n"
                    "\"Pedals\" (cannot open /dev/input/event7: Permission denied; this user needs read "
                    "access to it)\n"));
}

// A single enumerated "Stick" at index 0 is selected directly, without SelectJoystick.
class Poll : public Joystick {
protected:
    void SetUp() override {
        Joystick::SetUp();
        stick_ = fakes_.Add(Text("Stick"));
        Enumerate();
        SelectedJoystick = 0;
    }

    // Every button is released first, so only the listed ones are held, and then the stick is
    // polled once.
    void Hold(std::initializer_list<std::size_t> buttons, std::uint8_t value = 0x80) {
        stick_->ReleaseAllButtons();
        for (std::size_t button : buttons) {
            stick_->SetButton(button, value);
        }
        PollJoystick();
    }

    std::shared_ptr<FakeController> stick_;
};

TEST_F(Poll, ButtonMap) {
    struct Case {
        std::size_t button;
        std::uint8_t value; // any non-zero byte is a held button
        std::uint8_t rudder, elevator, aileron;
        std::uint32_t centering;
    };
    // Buttons 0 and 1 set bits 1 and 2 of the rudder byte, 2 and 3 the elevator's, 4 and 5 the
    // aileron's; 8, 9 and 10 set centring 1, 2 and 3; 6, 7, 11 and 31 change nothing.
    const Case cases[] = {
        {0, 0x80, 1, 0, 0, 0},  {1, 0x01, 2, 0, 0, 0}, {2, 0xFF, 0, 1, 0, 0},  {3, 0x80, 0, 2, 0, 0},
        {4, 0x80, 0, 0, 1, 0},  {5, 0x7F, 0, 0, 2, 0}, {6, 0x80, 0, 0, 0, 0},  {7, 0x80, 0, 0, 0, 0},
        {8, 0x80, 0, 0, 0, 1},  {9, 0x01, 0, 0, 0, 2}, {10, 0x80, 0, 0, 0, 3}, {11, 0x80, 0, 0, 0, 0},
        {31, 0x80, 0, 0, 0, 0},
    };
    CenteringEnabled = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button);
        // Reset before each case because centring stays as it was while no centring button is
        // held.
        CenteringAxis = 0;
        Hold({c.button}, c.value);
        EXPECT_EQ(RudderButtons, c.rudder);
        EXPECT_EQ(ElevatorButtons, c.elevator);
        EXPECT_EQ(AileronButtons, c.aileron);
        EXPECT_EQ(CenteringAxis, c.centering);
    }

    // Both buttons of each pair held together give 3 in each byte.
    Hold({0, 1, 2, 3, 4, 5});
    EXPECT_EQ(RudderButtons, 3);
    EXPECT_EQ(ElevatorButtons, 3);
    EXPECT_EQ(AileronButtons, 3);
    Hold({});
    EXPECT_EQ(RudderButtons | ElevatorButtons | AileronButtons, 0);
}

TEST_F(Poll, ChangesOnlyTheTwoLowBits) {
    RudderButtons = 0xFC;
    ElevatorButtons = 0xA5;
    AileronButtons = 0x42;
    // Only bits 0 and 1 are replaced: 0xFC becomes 0xFD, 0xA5 (low bits 01) becomes 0xA6 and 0x42
    // (low bits 10) becomes 0x40.
    Hold({0, 3});
    EXPECT_EQ(RudderButtons, 0xFD);
    EXPECT_EQ(ElevatorButtons, 0xA6);
    EXPECT_EQ(AileronButtons, 0x40);
}

TEST_F(Poll, CenteringPriorityAndLatch) {
    CenteringEnabled = 1;
    struct Step {
        std::initializer_list<std::size_t> held;
        std::uint32_t before; // CenteringAxis as the centring step left it
        std::uint32_t after;
    };
    // The steps show 10 winning over 9 and 8 and 9 winning over 8, e.g. {8, 10} gives 3 and {8, 9}
    // gives 2, while nothing held leaves the value set before the poll.
    const Step steps[] = {
        {{8, 10}, 0, 3}, {{}, 3, 3}, {{9}, 3, 2}, {{8, 9}, 2, 2}, {{8}, 2, 1}, {{}, 0, 0}, {{9, 10}, 0, 3},
    };
    for (const Step& step : steps) {
        CenteringAxis = step.before;
        Hold(step.held);
        EXPECT_EQ(CenteringAxis, step.after);
    }

    // With centring off, even held centring buttons leave CenteringAxis untouched.
    CenteringEnabled = 0;
    CenteringAxis = 2;
    Hold({8, 10});
    EXPECT_EQ(CenteringAxis, 2u);
}

TEST_F(Poll, FailedPollReadsAsReleased) {
    CenteringEnabled = 1;
    Hold({0, 3, 9});
    ASSERT_EQ(RudderButtons, 1);
    ASSERT_EQ(CenteringAxis, 2u);

    // A failure that does not say the device is gone (see the recovery tests for those).
    stick_->SetStateResult(platform::kDiErrGeneric);
    PollJoystick();
    EXPECT_EQ(RudderButtons, 0);
    EXPECT_EQ(ElevatorButtons, 0);
    EXPECT_EQ(CenteringAxis, 2u);

    stick_->SetStateResult(kDiOk);
    PollJoystick();
    EXPECT_EQ(RudderButtons, 1);
    EXPECT_EQ(ElevatorButtons, 2);
    EXPECT_EQ(Printed(), ""); // not taken for a controller that went away
}

TEST_F(Poll, NoSelectedDeviceIsNeverRead) {
    Hold({0, 3});
    const unsigned reads = stick_->StateReads();
    // Neither -1 nor an index past the only device reads the stick, yet both clear the rudder and
    // elevator bits.
    for (std::int32_t index : {-1, 1}) {
        SelectedJoystick = index;
        PollJoystick();
        EXPECT_EQ(stick_->StateReads(), reads);
        EXPECT_EQ(RudderButtons | ElevatorButtons, 0);
    }
}

// The whole start-up with the fake controllers, up to where the control loop joins.
class StartupWithControllers : public Joystick {
protected:
    int RunProgram(const std::string& configuredName) {
        // Writes the configuration into the temporary folder, whose path the program receives as
        // its only argument, argv[1].
        folder_.WriteFile("Pitchwork.cfg", "Joystick=" + configuredName + "\n");
        std::string folder = folder_.Path().string();
        char program[] = "pitchwork";
        // The array ends with a null pointer, as a real argv does, while argc counts only the two
        // strings.
        char* argv[] = {program, folder.data(), nullptr};
        return PitchworkMain(2, argv);
    }

    testsupport::TempFolder folder_;
};

TEST_F(StartupWithControllers, EndsWithExitCodeOneWithoutAController) {
    for (bool serviceFails : {false, true}) {
        SCOPED_TRACE(serviceFails ? "service fails" : "no device");
        Fresh();
        // Both a service that cannot be created and a service with no devices have to end with
        // exit code 1 and the same message.
        fakes_.SetServiceResult(serviceFails ? platform::kDiErrGeneric : kDiOk);
        EXPECT_EQ(RunProgram("Stick"), 1);
        EXPECT_THAT(Printed(), testing::EndsWith(ConsoleText("\nNo joysticks connected\n")));
        EXPECT_EQ(SelectedJoystick, -1);
    }
}

TEST_F(StartupWithControllers, SelectsTheConfiguredControllerAndStartsTheLoop) {
    fakes_.Add(Text("Pad"));
    fakes_.Add(Text("Stick"));
    // openResult defaults to a failure, so no connection opens and the program runs in test mode.
    testing_app::RecordingSimApi simulator; // no simulator answers: test mode
    QuitRequested = 1;                      // set-up only; the loop itself does not start
    EXPECT_EQ(RunProgram("Stick"), 0);
    EXPECT_THAT(Printed(), testing::EndsWith(ConsoleText(
                               "\nJoystick Stick detected\nNo Flight Simulator - Test started\n")));
    EXPECT_EQ(SelectedJoystick, 1);
}

TEST_F(StartupWithControllers, EndsWithExitCodeOneWhenTheControllerIsMissing) {
    fakes_.Add(Text("Pad"));
    // A configured name that matches no attached controller ends with exit code 1 after the list.
    EXPECT_EQ(RunProgram("Stick"), 1);
    EXPECT_THAT(Printed(),
                testing::EndsWith(ConsoleText(
                    "\nJoystick Stick could not be found\nAttached game controllers:\n\"Pad\"\n")));
}

} // namespace
