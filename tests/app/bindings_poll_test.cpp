// The button bits from a binding table over several fake controllers: hats,
// buttons beyond the 80-byte state, a second controller lost and found on its
// own, and start-ups refused for inputs a controller does not have. Runs on
// both platforms (under Wine: the extended state and POVs as DirectInput
// gives them).
#include "app/app_state.h"
#include "app/bindings.h"
#include "app/console_output.h"
#include "app/extra_settings.h"
#include "app/joystick.h"
#include "app/startup.h"
#include "tests/app/console_capture.h"
#include "tests/app/recording_sim_api.h"
#include "tests/support/fake_game_controller.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing_app::ManualClock;
using testsupport::ConsoleText;
using testsupport::FakeController;

// Copies each ASCII character into a ProductText, the form in which the fake controllers are given
// their product names ("Stick", "Throttle").
platform::ProductText Text(const std::string& ascii) {
    return platform::ProductText(ascii.begin(), ascii.end());
}

using testing_app::TextConsole;

const std::string kElevenLines = "Joystick=Stick\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nC=true\n";

// A stick with a hat and a throttle whose trim wheel is buttons 21 and 22,
// bound as a user of both would bind them.
const std::string kBindings = "Elevator trim down=button 22 on \"Throttle\", hat 0 down\n"
                              "Elevator trim up=button 21 on \"Throttle\", hat 0 up\n"
                              "Rudder trim down=hat 0 left\n"
                              "Rudder trim up=hat 0 right\n"
                              "Aileron trim up=button 100 on \"Throttle\"\n"
                              "Centre elevator trim=button 0 on \"Throttle\"\n"
                              "Centre rudder trim=hat 1 up\n";

// The stick and throttle fakes stay attached across Restart calls. The throttle gets {128, 0}: 128
// buttons (0 to 127) and an empty hat mask, so no hats. The stick keeps the fake's default
// capabilities unless a test sets them.
class BindingsPoll : public testing::Test {
protected:
    void SetUp() override {
        Restart();
        stick_ = fakes_.Add(Text("Stick"));
        throttle_ = fakes_.Add(Text("Throttle"));
        throttle_->SetCapabilities({128, 0});
    }
    // JoystickList is global and outlives the fixture, so it is emptied here for the next test.
    void TearDown() override { JoystickList = JoystickListRecord{}; }

    // As at program start, with the same controllers attached.
    void Restart() {
        ResetApplicationState();
        JoystickList = JoystickListRecord{};
        // The manual clock starts from one fixed value each time, so the one-second waits the
        // tests advance through are counted from the same point.
        ManualClock::Set(5000);
        CenteringEnabled = 1;
    }

    // Reads the bindings and starts as start-up does; false when start-up refuses.
    bool Start(const std::string& bindings) {
        // Names the stick as the main joystick; SelectJoystick answers a negative value when no
        // attached controller matches it.
        JoystickName = "Stick";
        if (!ReadExtraSettings(kElevenLines + bindings)) {
            return false;
        }
        EnumerateJoysticks(JoystickList);
        // The && short-circuits, so the bound controllers are looked up only once the main stick
        // has been selected.
        return SelectJoystick() >= 0 && FindBoundControllers();
    }

    // The button bits and centring of a poll, as "rudder elevator aileron centring".
    std::string Bits() {
        // One poll, then the clock moves on by one, so consecutive polls never happen at the same
        // time.
        PollJoystick();
        ManualClock::Advance(1);
        return std::to_string(RudderButtons) + " " + std::to_string(ElevatorButtons) + " " +
               std::to_string(AileronButtons) + " " + std::to_string(CenteringAxis);
    }

    // Looks for the exact call text among the calls the fake recorded, for example
    // "SetExtendedDataFormat" against "SetDataFormat".
    static bool Configured(const FakeController& controller, const std::string& format) {
        const auto calls = controller.Calls();
        return std::find(calls.begin(), calls.end(), format) != calls.end();
    }

    ManualClock clock_;
    TextConsole console_;
    testsupport::FakeGameControllers fakes_;
    std::shared_ptr<FakeController> stick_;
    std::shared_ptr<FakeController> throttle_;
};

TEST_F(BindingsPoll, ActionsFollowTheirInputsOnEveryController) {
    ASSERT_TRUE(Start(kBindings));
    EXPECT_EQ(console_.Take(), ConsoleText("Elevator trim down --> button 22 on \"Throttle\", hat 0 down\n"
                                           "Elevator trim up --> button 21 on \"Throttle\", hat 0 up\n"
                                           "Rudder trim down --> hat 0 left\n"
                                           "Rudder trim up --> hat 0 right\n"
                                           "Aileron trim up --> button 100 on \"Throttle\"\n"
                                           "Centre elevator trim --> button 0 on \"Throttle\"\n"
                                           "Centre rudder trim --> hat 1 up\n"
                                           "\n"
                                           "Joystick Stick detected\n"
                                           "Joystick Throttle detected\n"));
    // Button 100 is beyond the 80-byte state: both read the extended one.
    EXPECT_TRUE(Configured(*stick_, "SetExtendedDataFormat"));
    // The throttle is the one with button 100 bound, yet the stick reads the extended state as
    // well.
    EXPECT_TRUE(Configured(*throttle_, "SetExtendedDataFormat"));

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* bits;
    };
    // Hat values are in hundredths of a degree clockwise from up. For example, 4500 is up and
    // right and gives rudder 2 and elevator 2; 18000 is down and gives elevator 1. So up and right
    // set bit 2, and down and left set bit 1.
    auto pov = [this](std::size_t hat, std::uint32_t value) {
        return [=, this] { stick_->SetPov(hat, value); };
    };
    // A held button is a byte with its high bit set (0x80); 0 is released.
    auto button = [](std::shared_ptr<FakeController> on, std::size_t index, bool held) {
        return [=] { on->SetButton(index, held ? 0x80 : 0); };
    };
    // The steps run in order and each change persists, so stick button 3 stays held through every
    // later step. Centring reads 2 for the elevator's input and 1 for the rudder's, and it keeps
    // its value once started.
    const Step steps[] = {
        {"nothing held", [] {}, "0 0 0 0"},
        {"the old layout's buttons are no longer bound", button(stick_, 3, true), "0 0 0 0"},
        {"hat up", pov(0, 0), "0 2 0 0"},
        {"hat up and right", pov(0, 4500), "2 2 0 0"},
        {"hat right alone", pov(0, 9000), "2 0 0 0"},
        {"hat down and right", pov(0, 13500), "2 1 0 0"},
        {"hat down", pov(0, 18000), "0 1 0 0"},
        {"hat down and left", pov(0, 22500), "1 1 0 0"},
        {"hat left", pov(0, 27000), "1 0 0 0"},
        {"hat up and left", pov(0, 31500), "1 2 0 0"},
        {"hat centred: the low word is 0xFFFF", pov(0, 0x0000FFFF), "0 0 0 0"},
        {"the throttle's wheel up", button(throttle_, 21, true), "0 2 0 0"},
        {"the hat also up: one action, held while any input is", pov(0, 0), "0 2 0 0"},
        {"the wheel let go, the hat still up", button(throttle_, 21, false), "0 2 0 0"},
        {"hat centred", pov(0, platform::kPovCentred), "0 0 0 0"},
        {"the wheel down", button(throttle_, 22, true), "0 1 0 0"},
        {"a button beyond the 80-byte state", button(throttle_, 100, true), "0 1 2 0"},
        {"centring on the throttle", button(throttle_, 0, true), "0 1 2 2"},
        {"centring on the stick's second hat, the elevator's still held", pov(1, 0), "0 1 2 2"},
        {"the elevator's let go: the rudder's is held", button(throttle_, 0, false), "0 1 2 1"},
        {"none held: the started centring goes on", pov(1, platform::kPovCentred), "0 1 2 1"},
    };
    // Each step applies its change and then reads exactly one poll.
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(Bits(), step.bits) << step.what;
    }
}

// With no binding lines only the stick is watched, through the plain data format. The result "0 2
// 0 0" is hat 0 up alone: the throttle's button 0 is not read at all.
TEST_F(BindingsPoll, WithoutBindingLinesTheStickIsReadAsBefore) {
    ASSERT_TRUE(Start("Colour=red\n"));
    EXPECT_TRUE(Configured(*stick_, "SetDataFormat"));
    EXPECT_FALSE(Configured(*stick_, "SetExtendedDataFormat"));
    stick_->SetButton(3, 0x80);
    stick_->SetPov(0, 0);
    throttle_->SetButton(0, 0x80);
    EXPECT_EQ(Bits(), "0 2 0 0");
    ASSERT_EQ(WatchedControllers.size(), 1u);
}

TEST_F(BindingsPoll, ASecondControllerIsLostAndFoundOnItsOwn) {
    ASSERT_TRUE(Start(kBindings));
    console_.Take();
    throttle_->SetButton(21, 0x80);
    stick_->SetPov(0, 27000);
    EXPECT_EQ(Bits(), "1 2 0 0");

    // Unplugged: its inputs read as released, the stick's go on.
    throttle_->SetStateResult(platform::kDiErrInputLost);
    throttle_->SetAcquireResult(platform::kDiErrUnplugged);
    fakes_.Remove(throttle_);
    EXPECT_EQ(Bits(), "1 0 0 0");
    EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Throttle lost"));
    // The lost controller is not the main stick, so the global lost flag stays clear and the
    // stick's hat left still gives rudder 1.
    EXPECT_EQ(JoystickLost.load(), 0);
    // After a second has passed, the rescan again misses the throttle, and the loss is not
    // reported a second time.
    ManualClock::Advance(1000);
    EXPECT_EQ(Bits(), "1 0 0 0");
    EXPECT_EQ(console_.Take(), "");

    // Plugged back with the wheel still up: that is no new press until let go.
    auto again = fakes_.Add(Text("Throttle"));
    again->SetCapabilities({128, 0});
    again->SetButton(21, 0x80);
    ManualClock::Advance(1000);
    // Detection happens at this poll and the new state reads as nothing held. The wheel only
    // counts once it has been seen released and then pressed (the last three polls).
    EXPECT_EQ(Bits(), "1 0 0 0");
    EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Throttle detected"));
    EXPECT_TRUE(Configured(*again, "SetExtendedDataFormat"));
    EXPECT_EQ(Bits(), "1 0 0 0");
    again->SetButton(21, 0);
    EXPECT_EQ(Bits(), "1 0 0 0");
    again->SetButton(21, 0x80);
    EXPECT_EQ(Bits(), "1 2 0 0");
}

// The throttle is missing when start-up runs, so its binding is kept and the throttle is watched
// for.
TEST_F(BindingsPoll, AControllerMissingAtStartUpIsLookedForEachSecond) {
    fakes_.Remove(throttle_);
    ASSERT_TRUE(Start("Elevator trim up=button 21 on \"Throttle\"\n"));
    EXPECT_THAT(console_.Take(),
                testing::EndsWith(ConsoleText("Joystick Stick detected\n"
                                              "Joystick Throttle could not be found; Pitchwork looks for it "
                                              "every second\n")));
    EXPECT_EQ(Bits(), "0 0 0 0");
    // Attached at once, but it is found only when a second has passed since the last search, so
    // this poll prints nothing.
    auto late = fakes_.Add(Text("Throttle"));
    EXPECT_EQ(Bits(), "0 0 0 0");
    EXPECT_EQ(console_.Take(), "");
    ManualClock::Advance(1000);
    EXPECT_EQ(Bits(), "0 0 0 0");
    EXPECT_EQ(console_.Take(), ConsoleText("\nJoystick Throttle detected"));
    late->SetButton(21, 0x80);
    EXPECT_EQ(Bits(), "0 2 0 0");
}

TEST_F(BindingsPoll, AnInputTheControllerDoesNotHaveRefusesTheStart) {
    struct Case {
        std::string binding;
        std::string message;
    };
    const std::string counted = " (counted from 0; pitchwork-buttons shows each ";
    const Case cases[] = {
        {"Rudder trim up=button 32\n",
         "Pitchwork.cfg line 12: \"Stick\" has no button 32; its buttons are button 0 to button 31" +
             counted + "button's number)\n"},
        {"\nRudder trim up=hat 0 up on \"Throttle\"\n",
         "Pitchwork.cfg line 13: \"Throttle\" has no hat 0; it has no hats" + counted + "hat's number)\n"},
        {"Rudder trim up=hat 3 up\nAileron trim down=hat 2 left\n",
         "Pitchwork.cfg line 13: \"Stick\" has no hat 2; its hats are numbered 0, 1, 3" + counted +
             "hat's number)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding);
        Restart();
        // {32, 0b1011} gives 32 buttons (0 to 31) and a hat mask with bits 0, 1 and 3 set, so hats
        // 0, 1 and 3 exist. Button 32 and hat 2 are therefore refused.
        stick_->SetCapabilities({32, 0b1011});
        EXPECT_FALSE(Start(c.binding));
        EXPECT_THAT(console_.Take(), testing::EndsWith(ConsoleText(c.message)));
    }
}

// The whole start-up: a refused binding ends the program with exit code 1.
TEST_F(BindingsPoll, ARefusedBindingEndsTheProgram) {
    // Runs the real entry point with a configuration file in a temporary folder, whose path is
    // passed as the first argument.
    testsupport::TempFolder folder;
    folder.WriteFile("Pitchwork.cfg", kElevenLines + "Elevator trim up=button 200 on \"Throttle\"\n");
    std::string path = folder.Path().string();
    // A writable array, because argv needs non-const char pointers.
    char program[] = "pitchwork";
    char* argv[] = {program, path.data(), nullptr};
    testing_app::RecordingSimApi simulator;
    EXPECT_EQ(PitchworkMain(2, argv), 1);
    EXPECT_THAT(console_.Take(),
                testing::EndsWith(ConsoleText("Joystick Stick detected\nJoystick Throttle detected\n"
                                              "Pitchwork.cfg line 12: \"Throttle\" has no button 200; its "
                                              "buttons are button 0 to button 127 (counted from 0; "
                                              "pitchwork-buttons shows each button's number)\n")));
}

} // namespace
