/*
 * Checks the button finder, which names what each held controller button or hat does in Pitchwork.
 * The text helpers are tested alone: DescribeHeld over a raw button array, DescribeResult for
 * result codes and Utf8FromProduct for product names. The rest runs over fake game controllers.
 * Open enumerates them and builds the listing, and Poll returns a line for a controller whose held
 * set or read result changed. RunButtonFinder prints the listing and then polls while its callback
 * returns true, ending with 1 when nothing can be shown. Settings read from a folder's
 * Pitchwork.cfg change what a press is said to do.
 */
#include "tools/buttons/button_finder.h"

#include "tests/support/fake_game_controller.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using buttonfinder::ButtonFinder;
using buttonfinder::DescribeHeld;

// Starts from an all-zero array and sets only the given bytes, so every button not named reads as
// released.
std::string Describe(std::initializer_list<std::pair<std::size_t, std::uint8_t>> held) {
    std::array<std::uint8_t, platform::kJoystickButtonCount> buttons{};
    for (const auto& [button, value] : held) {
        buttons[button] = value;
    }
    return DescribeHeld(buttons.data());
}

// Without settings the fixed layout applies: buttons 0 to 5 are down and up for rudder, elevator
// and aileron trim, 8 to 10 centre them, and the rest are unused. Several held buttons come out in
// button order, joined by "; ", whatever order they were set in.
TEST(ButtonFinderText, HeldButtonsNamePitchworksAction) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Describe({}), "no button held"},
        {Describe({{0, 0x80}}), "button 0: rudder trim down"},
        {Describe({{1, 0x80}}), "button 1: rudder trim up"},
        {Describe({{2, 0x80}}), "button 2: elevator trim down"},
        {Describe({{3, 0x01}}), "button 3: elevator trim up"}, // any non-zero byte is held
        {Describe({{4, 0x80}}), "button 4: aileron trim down"},
        {Describe({{5, 0x80}}), "button 5: aileron trim up"},
        {Describe({{6, 0x80}}), "button 6: not used by Pitchwork"},
        {Describe({{8, 0x80}}), "button 8: centre the rudder trim (with centring on)"},
        {Describe({{9, 0x80}}), "button 9: centre the elevator trim (with centring on)"},
        {Describe({{10, 0x80}}), "button 10: centre the aileron trim (with centring on)"},
        {Describe({{31, 0xFF}}), "button 31: not used by Pitchwork"},
        {Describe({{10, 0x80}, {0, 0x80}, {11, 0x80}}),
         "button 0: rudder trim down; button 10: centre the aileron trim (with centring on); "
         "button 11: not used by Pitchwork"},
    };
    for (const auto& [got, expected] : cases) {
        EXPECT_EQ(got, expected);
    }
}

// A known code gets words plus its hex value; any other code gets only "error" and the hex.
TEST(ButtonFinderText, ResultsInWords) {
    EXPECT_EQ(buttonfinder::DescribeResult(platform::kDiErrInputLost),
              "input lost; it may have been unplugged (0x8007001E)");
    EXPECT_EQ(buttonfinder::DescribeResult(static_cast<platform::ControllerResult>(0x80041234u)),
              "error (0x80041234)");
}

// Each non-ASCII character becomes its UTF-8 bytes: two for the u with umlaut, three for the euro
// sign and four for the last character.
TEST(ButtonFinderText, ProductNamesBecomeUtf8) {
    EXPECT_EQ(buttonfinder::Utf8FromProduct(PW_PRODUCT_TEXT("Pedale \u00FC \u20AC \U0001F6E9")),
              "Pedale \xC3\xBC \xE2\x82\xAC \xF0\x9F\x9B\xA9");
}

class ButtonFinderWithFakes : public testing::Test {
protected:
    // Controllers added here are what a ButtonFinder opened in the same test enumerates.
    testsupport::FakeGameControllers fakes_;
};

// Only the stick can be read, so Count is 4 and Readable is 1. A name keeps its spaces inside the
// quotes, an access problem text takes the place of the result code, and a controller that cannot
// be created gets no name and no line-1 hint.
TEST_F(ButtonFinderWithFakes, ListsEveryControllerWithItsNameAndWhyItCannotBeRead) {
    auto stick = fakes_.Add(PW_PRODUCT_TEXT(" Stick \u00FC "));
    auto busy = fakes_.Add(PW_PRODUCT_TEXT("Busy Pedals"));
    busy->SetStateResult(platform::kDiErrNotAcquired);
    auto locked = fakes_.Add(PW_PRODUCT_TEXT("Locked Yoke"));
    locked->SetStateResult(platform::kDiErrAccessDenied);
    locked->SetAccessProblem("cannot open /dev/input/event7: Permission denied");
    auto gone = fakes_.Add(PW_PRODUCT_TEXT("Gone"));
    gone->SetCreateResult(platform::kDiErrDeviceNotRegistered);

    ButtonFinder finder;
    std::string problem;
    ASSERT_TRUE(finder.Open(&problem)) << problem;
    EXPECT_EQ(finder.Count(), 4u);
    EXPECT_EQ(finder.Readable(), 1u);
    EXPECT_EQ(finder.Listing(),
              "Game controllers (put the name between the quotes, exactly, after the = on line 1 of "
              "Pitchwork.cfg):\n"
              "Controller 1 \" Stick \xC3\xBC \"\n"
              "    line 1 of Pitchwork.cfg: Joystick= Stick \xC3\xBC \n"
              "Controller 2 \"Busy Pedals\"\n"
              "    line 1 of Pitchwork.cfg: Joystick=Busy Pedals\n"
              "    cannot be read: not acquired; another program may hold it exclusively (0x8007000C)\n"
              "Controller 3 \"Locked Yoke\"\n"
              "    line 1 of Pitchwork.cfg: Joystick=Locked Yoke\n"
              "    cannot be read: cannot open /dev/input/event7: Permission denied\n"
              "Controller 4\n"
              "    cannot be opened: not registered with the system (0x80040154)\n");
    // Set up as the program sets up its controllers when a binding names a
    // button beyond the 32 of the old layout: every button and hat shows.
    EXPECT_EQ(stick->Calls(),
              (std::vector<std::string>{"SetCooperativeLevel 10", "SetExtendedDataFormat", "Acquire"}));
    // The enumeration asks for the game-controller class.
    EXPECT_EQ(fakes_.EnumeratedClass(), platform::kGameControllerClass);
}

TEST_F(ButtonFinderWithFakes, ShowsEachChangeOfTheHeldButtons) {
    auto stick = fakes_.Add(PW_PRODUCT_TEXT("Stick"));
    auto pedals = fakes_.Add(PW_PRODUCT_TEXT("Pedals"));
    pedals->SetButton(1, 0x80); // held from the start: shown at the first poll

    ButtonFinder finder;
    std::string problem;
    ASSERT_TRUE(finder.Open(&problem)) << problem;
    // The first poll has no line for the stick, which was idle from the start; it reports only the
    // pedals, whose button was already held.
    EXPECT_EQ(finder.Poll(), "Controller 2 \"Pedals\": button 1: rudder trim up\n");
    EXPECT_EQ(finder.Poll(), "");

    stick->SetButton(3, 0x80);
    stick->SetButton(9, 0x80);
    EXPECT_EQ(finder.Poll(),
              "Controller 1 \"Stick\": button 3: elevator trim up; button 9: centre the elevator "
              "trim (with centring on)\n");
    stick->SetButton(3, 0x40); // still held: no change
    EXPECT_EQ(finder.Poll(), "");
    stick->ReleaseAllButtons();
    pedals->ReleaseAllButtons();
    // Both releases come in one poll, one line per controller, in controller order.
    EXPECT_EQ(finder.Poll(),
              "Controller 1 \"Stick\": no button held\nController 2 \"Pedals\": no button held\n");

    // A read that fails is told once; when reads work again the state shows anew.
    stick->SetStateResult(platform::kDiErrInputLost);
    EXPECT_EQ(
        finder.Poll(),
        "Controller 1 \"Stick\": cannot be read now: input lost; it may have been unplugged (0x8007001E)\n");
    EXPECT_EQ(finder.Poll(), "");
    stick->SetStateResult(platform::kDiOk);
    EXPECT_EQ(finder.Poll(), "Controller 1 \"Stick\": no button held\n");
}

// The callback holds button 0 only on its second call and returns true three times. So after the
// listing and the prompt come exactly one press line and one release line, and the exit code is 0.
TEST_F(ButtonFinderWithFakes, RunPrintsTheListingThenTheChanges) {
    auto stick = fakes_.Add(PW_PRODUCT_TEXT("Stick"));
    std::string printed;
    int polls = 0;
    const int exitCode = buttonfinder::RunButtonFinder([&](const std::string& text) { printed += text; },
                                                       [&] {
                                                           stick->SetButton(0, polls == 1 ? 0x80 : 0);
                                                           return polls++ < 3;
                                                       });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(printed, "Game controllers (put the name between the quotes, exactly, after the = on line 1 of "
                       "Pitchwork.cfg):\n"
                       "Controller 1 \"Stick\"\n"
                       "    line 1 of Pitchwork.cfg: Joystick=Stick\n"
                       "Press buttons to see their numbers as Pitchwork counts them; Ctrl+C ends.\n"
                       "Controller 1 \"Stick\": button 0: rudder trim down\n"
                       "Controller 1 \"Stick\": no button held\n");
}

TEST_F(ButtonFinderWithFakes, EndsWithOneWhenNothingCanBeShown) {
    std::string printed;
    const auto print = [&](const std::string& text) { printed += text; };
    const auto never = [] { return false; };
    // Each failing start ends with 1: no controllers, only unreadable ones, and a service that
    // cannot start. In the last case only the service error is printed, even with a controller
    // added.
    EXPECT_EQ(buttonfinder::RunButtonFinder(print, never), 1);
    EXPECT_EQ(printed, "No joysticks connected\n");

    fakes_.Add(PW_PRODUCT_TEXT("Busy"))->SetStateResult(platform::kDiErrNotAcquired);
    printed.clear();
    EXPECT_EQ(buttonfinder::RunButtonFinder(print, never), 1);
    EXPECT_NE(printed.find("None of them can be read"), std::string::npos) << printed;

    fakes_.SetServiceResult(platform::kDiErrOutOfMemory);
    printed.clear();
    EXPECT_EQ(buttonfinder::RunButtonFinder(print, never), 1);
    EXPECT_EQ(printed, "The game-controller service cannot be started: out of memory (0x8007000E)\n");
}

TEST_F(ButtonFinderWithFakes, PressesShowTheirBindingValueAndWhatTheFolderFileMakesOfThem) {
    auto stick = fakes_.Add(PW_PRODUCT_TEXT("Stick"));
    auto throttle = fakes_.Add(PW_PRODUCT_TEXT("Throttle"));
    testsupport::TempFolder folder;
    folder.WriteFile("Pitchwork.cfg", "Joystick=Stick\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nC=false\n"
                                      "Elevator trim up=button 21 on \"Throttle\", hat 0 up\n"
                                      "Centre rudder trim=button 100 on \"Throttle\"\n");
    const buttonfinder::FinderSettings settings = buttonfinder::ReadFinderSettings(folder.Path().string());
    ASSERT_TRUE(settings.found);
    EXPECT_EQ(settings.problem, "");

    ButtonFinder finder;
    std::string problem;
    ASSERT_TRUE(finder.Open(&problem)) << problem;
    // Nothing is held yet, so the first poll with settings prints nothing.
    EXPECT_EQ(finder.Poll(settings), "");
    struct Step {
        std::function<void()> change;
        std::string line;
    };
    const Step steps[] = {
        {[&] { stick->SetPov(0, 4500); },
         "Controller 1 \"Stick\": hat 0 up: elevator trim up; hat 0 right: not used by Pitchwork\n"},
        {[&] { stick->SetPov(0, platform::kPovCentred); }, "Controller 1 \"Stick\": no button held\n"},
        // The old layout's button does nothing under a file with bindings.
        {[&] { stick->SetButton(3, 0x80); }, "Controller 1 \"Stick\": button 3: not used by Pitchwork\n"},
        {[&] { throttle->SetButton(3, 0x80); },
         "Controller 2 \"Throttle\": button 3 on \"Throttle\": not used by Pitchwork\n"},
        {[&] { throttle->SetButton(3, 0); }, "Controller 2 \"Throttle\": no button held\n"},
        {[&] { throttle->SetPov(0, 0); }, "Controller 2 \"Throttle\": hat 0 up on \"Throttle\": not used by "
                                          "Pitchwork (on the line 1 controller: "
                                          "elevator trim up)\n"},
        {[&] { throttle->SetPov(0, platform::kPovCentred); }, "Controller 2 \"Throttle\": no button held\n"},
        {[&] { throttle->SetButton(21, 0x80); },
         "Controller 2 \"Throttle\": button 21 on \"Throttle\": elevator trim up\n"},
        {[&] { throttle->SetButton(100, 0x80); },
         "Controller 2 \"Throttle\": button 21 on \"Throttle\": elevator trim up; button 100 on "
         "\"Throttle\": "
         "centre the rudder trim (not while line 11 of Pitchwork.cfg switches centring off)\n"},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(finder.Poll(settings), step.line);
    }
}

TEST_F(ButtonFinderWithFakes, SaysWhenThePitchworkFileWouldBeRefused) {
    auto stick = fakes_.Add(PW_PRODUCT_TEXT("Stick"));
    testsupport::TempFolder folder;
    folder.WriteFile("Pitchwork.cfg", "Joystick=Stick\n\n\n\n\n\n\n\n\n\n\nRudder trim up=hat 0 sideways\n");
    const buttonfinder::FinderSettings settings = buttonfinder::ReadFinderSettings(folder.Path().string());
    std::string printed;
    int polls = 0;
    // The callback holds button 1 only on its second call and returns true twice.
    EXPECT_EQ(buttonfinder::RunButtonFinder([&](const std::string& text) { printed += text; },
                                            [&] {
                                                stick->SetButton(1, polls == 1 ? 0x80 : 0);
                                                return polls++ < 2;
                                            },
                                            settings),
              0);
    // The refusal names the file line and the text it cannot read. Not even the fixed layout
    // applies afterwards: button 1, rudder trim up there, is reported as unused.
    EXPECT_NE(printed.find("Pitchwork would refuse this Pitchwork.cfg: Pitchwork.cfg line 12: cannot read "
                           "\"hat 0 sideways\"; write button N"),
              std::string::npos)
        << printed;
    // Nothing of the refused file counts.
    EXPECT_NE(printed.find("Controller 1 \"Stick\": button 1: not used by Pitchwork\n"), std::string::npos)
        << printed;
}

} // namespace
