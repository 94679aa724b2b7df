// A controller that goes away and comes back while the control loop polls it:
// against the fake controller service (both platforms), and on Linux against
// a fake input tree whose nodes disappear and reappear under new numbers.
#include "app/app_state.h"
#include "app/console_output.h"
#include "app/joystick.h"
#include "app/trim_stepping.h"
#include "tests/app/console_capture.h"
#include "tests/app/recording_sim_api.h"
#include "tests/support/fake_game_controller.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#ifndef _WIN32
#include "tests/support/input_tree.h"

#include <cstdlib>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using platform::kDiOk;
using testing_app::ManualClock;
using testing_app::RecordingSimApi;
using testsupport::ConsoleText;

constexpr std::size_t kElevatorUp = 3;
constexpr std::size_t kRudderDown = 0;

using testing_app::TextConsole;

// Polls and steps as one pass of the control loop does, a millisecond apart.
class RecoveryBase : public testing::Test {
protected:
    void SetUp() override {
        ResetApplicationState();
        ResetTrimStepping();
        JoystickList = JoystickListRecord{};
        JoystickState = {};
        ManualClock::Set(100000);
        JoystickName = "Test Stick";
    }
    void TearDown() override { JoystickList = JoystickListRecord{}; }

    void Start() {
        EnumerateJoysticks(JoystickList);
        ASSERT_GE(SelectJoystick(), 0);
        ASSERT_EQ(console_.Take(), ConsoleText("Joystick Test Stick detected\n"));
        Loop(); // the first pass counts every axis as changed
        api_.ClearRequests();
    }

    void Loop(unsigned passes = 1) {
        for (unsigned i = 0; i < passes; ++i) {
            PollJoystick();
            StepRudderTrim();
            StepElevatorTrim();
            StepAileronTrim();
            ManualClock::Advance(1);
        }
    }

    // The trim steps written since the previous call.
    unsigned Steps() {
        unsigned steps = 0;
        for (const auto& request : api_.Requests()) {
            steps += request.name == "SetDataOnSimObject" ? 1u : 0u;
        }
        api_.ClearRequests();
        return steps;
    }

    RecordingSimApi api_;
    ManualClock clock_;
    TextConsole console_;
};

platform::ProductText Text(const std::string& ascii) {
    return platform::ProductText(ascii.begin(), ascii.end());
}

class Recovery : public RecoveryBase {
protected:
    void SetUp() override {
        RecoveryBase::SetUp();
        stick_ = fakes_.Add(Text("Test Stick"));
        Start();
    }

    // The stick is pulled out: every call on its device fails as the system's do.
    void Unplug(platform::ControllerResult how) {
        stick_->SetStateResult(how);
        stick_->SetAcquireResult(platform::kDiErrUnplugged);
    }

    unsigned Acquires() const {
        unsigned count = 0;
        for (const auto& call : stick_->Calls()) {
            count += call == "Acquire" ? 1u : 0u;
        }
        return count;
    }

    testsupport::FakeGameControllers fakes_;
    std::shared_ptr<testsupport::FakeController> stick_;
};

TEST_F(Recovery, EveryLossIsToldOnceAndReadsAsReleased) {
    for (platform::ControllerResult how :
         {platform::kDiErrInputLost, platform::kDiErrNotAcquired, platform::kDiErrUnplugged}) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(how));
        stick_->SetButton(kElevatorUp, 0x80);
        stick_->SetButton(kRudderDown, 0x80);
        Loop();
        ASSERT_EQ(ElevatorButtons, 2);
        Steps();

        Unplug(how);
        Loop(1000);
        EXPECT_EQ(ElevatorButtons | RudderButtons, 0);
        EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Test Stick lost"));
        EXPECT_EQ(Steps(), 0u);

        // Back where it was: its own handle answers again at the next search,
        // with no need for a fresh list.
        const unsigned listings = fakes_.Enumerations();
        stick_->SetStateResult(kDiOk);
        stick_->SetAcquireResult(kDiOk);
        Loop(1);
        EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Test Stick detected"));
        EXPECT_EQ(fakes_.Enumerations(), listings);
        stick_->ReleaseAllButtons();
        Loop();
    }
}

TEST_F(Recovery, LooksAgainEverySecondOnItsHandleThenInAFreshList) {
    const unsigned listings = fakes_.Enumerations();
    const unsigned acquires = Acquires();
    Unplug(platform::kDiErrInputLost);
    fakes_.Remove(stick_);
    Loop(); // lost at this pass's time
    for (unsigned second = 1; second <= 3; ++second) {
        Loop(999);
        EXPECT_EQ(Acquires(), acquires + second - 1);
        EXPECT_EQ(fakes_.Enumerations(), listings + second - 1);
        Loop(1);
        EXPECT_EQ(Acquires(), acquires + second);
        EXPECT_EQ(fakes_.Enumerations(), listings + second);
    }
    EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Test Stick lost"));

    // Plugged in elsewhere: the old handle stays dead, the list has it anew,
    // configured as at start-up, behind a controller of another name.
    fakes_.Add(Text("Pad"));
    auto again = fakes_.Add(Text("Test Stick"));
    Loop(1000);
    EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Test Stick detected"));
    EXPECT_EQ(SelectedJoystick, 1);
    EXPECT_EQ(again->Calls(),
              (std::vector<std::string>{"SetCooperativeLevel 10", "SetDataFormat", "Acquire"}));

    again->SetButton(kElevatorUp, 0x80);
    Loop();
    EXPECT_EQ(ElevatorButtons, 2);
    EXPECT_EQ(Steps(), 1u);
    // Every state read of either device was preceded by a Poll.
    for (const auto& device : {stick_, again}) {
        EXPECT_GT(device->StateReads(), 0u);
        EXPECT_EQ(device->PolledStateReads(), device->StateReads());
    }
}

TEST_F(Recovery, ButtonHeldAcrossTheGapDoesNotStep) {
    CenteringEnabled = 1;
    stick_->SetButton(kElevatorUp, 0x80);
    Loop();
    EXPECT_EQ(Steps(), 1u);

    Unplug(platform::kDiErrUnplugged);
    Loop(500);
    // Back with the button still held, and a centring button pressed meanwhile.
    stick_->SetStateResult(kDiOk);
    stick_->SetAcquireResult(kDiOk);
    stick_->SetButton(9, 0x80);
    Loop(600);
    EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Test Stick lost\nJoystick Test Stick detected"));
    EXPECT_EQ(Steps(), 0u);
    EXPECT_EQ(ElevatorButtons, 0);
    EXPECT_EQ(CenteringAxis, 0u);

    // Let go, it counts again; the other buttons were never held across.
    stick_->ReleaseAllButtons();
    Loop();
    EXPECT_EQ(Steps(), 0u);
    stick_->SetButton(kElevatorUp, 0x80);
    stick_->SetButton(9, 0x80);
    Loop();
    EXPECT_EQ(Steps(), 1u);
    EXPECT_EQ(CenteringAxis, 2u);
}

#ifndef _WIN32
constexpr unsigned kEvKey = 1, kEvSyn = 0;
constexpr unsigned kButton0 = 0x120;

std::string Key(std::size_t button, int value) {
    return testsupport::EventRecord(kEvKey, kButton0 + static_cast<unsigned>(button), value) +
           testsupport::EventRecord(kEvSyn, 0, 0);
}

class EvdevRecovery : public RecoveryBase {
protected:
    void SetUp() override {
        setenv("PITCHWORK_INPUT_ROOT", tree_.Root().c_str(), 1);
        RecoveryBase::SetUp();
    }
    void TearDown() override {
        RecoveryBase::TearDown();
        unsetenv("PITCHWORK_INPUT_ROOT");
    }

    void Plug(unsigned number) {
        tree_.AddDevice(number, testsupport::KeyBitmapText({0x120, 0x121, 0x122, 0x123, 0x124, 0x125}),
                        "Test Stick\n");
        tree_.Attach(number);
    }

    testsupport::InputTree tree_;
};

TEST_F(EvdevRecovery, StickComesBackUnderANewNumber) {
    tree_.AddDevice(1, testsupport::KeyBitmapText({30, 31}), "Keyboard\n");
    Plug(3);
    Start();

    tree_.Write(3, Key(kElevatorUp, 1));
    Loop();
    EXPECT_EQ(Steps(), 1u);

    tree_.Unplug(3);
    Loop(10);
    EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Test Stick lost"));
    EXPECT_EQ(ElevatorButtons, 0);

    // Back as event7, the button still held: found at the next search, no step.
    Plug(7);
    tree_.Write(7, Key(kElevatorUp, 1));
    Loop(1000);
    EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Test Stick detected"));
    EXPECT_EQ(Steps(), 0u);

    tree_.Write(7, Key(kElevatorUp, 0));
    Loop();
    // A press and its release in one batch, between two polls: one step.
    tree_.Write(7, Key(kElevatorUp, 1) + Key(kElevatorUp, 0));
    Loop();
    EXPECT_EQ(ElevatorButtons, 2);
    Loop();
    EXPECT_EQ(ElevatorButtons, 0);
    EXPECT_EQ(Steps(), 1u);
    EXPECT_EQ(console_.Take(), "");
}
#endif

} // namespace
