// The hold-repeat and display settings after line 11, and the status line's text.
#include "app/app_state.h"
#include "app/extra_settings.h"
#include "app/status_line.h"
#include "tests/app/console_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kElevenLines = "Joystick=Test Stick\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nx=1\nC=true\n";

// Each case appends its lines to the same eleven, then checks the returned flag and every byte
// printed; the four settings are checked only when the file was accepted.
TEST(RepeatDisplaySettings, ReadEchoedOrRefusedNamingTheLine) {
    struct Case {
        const char* name;
        std::string after;
        bool ok;
        std::string printed;
        // Expected values after reading; the first row shows the 0, 10, 1500 and 1 that absent
        // lines leave.
        std::int32_t delay, rate, fastAfter, display;
    };
    // Keys match whatever their case and spacing around the equals sign, yet each echo repeats the
    // key as written, as "hold REPEAT rate" shows; Display=OFF is echoed as off and stored as 0,
    // and an accepted file ends its echo with one empty line. A refused value prints only its
    // error line with the allowed range: rate 1 to 50, both delays 0 to 3600000, and a unit such
    // as ms after the number is refused.
    const Case cases[] = {
        {"absent: today's behaviour", "", true, "", 0, 10, 1500, 1},
        {"all four",
         "Hold repeat delay=400\nhold REPEAT rate = 20\nHold repeat fast after=2000\nDisplay=OFF\n", true,
         "Hold repeat delay --> 400\nhold REPEAT rate --> 20\nHold repeat fast after --> 2000\n"
         "Display --> off\n\n",
         400, 20, 2000, 0},
        {"the rate's limits", "Hold repeat rate=1\n", true, "Hold repeat rate --> 1\n\n", 0, 1, 1500, 1},
        {"", "Hold repeat rate=50\nDisplay=on\n", true, "Hold repeat rate --> 50\nDisplay --> on\n\n", 0, 50,
         1500, 1},
        {"a rate above 50", "\nHold repeat rate=51\n", false,
         "Pitchwork.cfg line 13: Hold repeat rate takes a whole number of steps per second from 1 to 50, "
         "not \"51\"\n",
         0, 10, 1500, 1},
        {"a rate of 0", "Hold repeat rate=0\n", false,
         "Pitchwork.cfg line 12: Hold repeat rate takes a whole number of steps per second from 1 to 50, "
         "not \"0\"\n",
         0, 10, 1500, 1},
        {"a negative delay", "Hold repeat delay=-5\n", false,
         "Pitchwork.cfg line 12: Hold repeat delay (0: off) takes a whole number of milliseconds from 0 to "
         "3600000, not \"-5\"\n",
         0, 10, 1500, 1},
        {"a unit after the number", "Hold repeat fast after=1500ms\n", false,
         "Pitchwork.cfg line 12: Hold repeat fast after takes a whole number of milliseconds from 0 to "
         "3600000, not \"1500ms\"\n",
         0, 10, 1500, 1},
        {"display neither on nor off", "Display=yes\n", false,
         "Pitchwork.cfg line 12: Display takes on or off, not \"yes\"\n", 0, 10, 1500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each read so one case's accepted values cannot carry into the next.
        ResetApplicationState();
        testing_app::ConsoleCapture console;
        EXPECT_EQ(ReadExtraSettings(kElevenLines + c.after), c.ok);
        EXPECT_EQ(console.Take(), c.printed);
        if (c.ok) {
            EXPECT_EQ(HoldRepeatDelay, c.delay);
            EXPECT_EQ(HoldRepeatRate, c.rate);
            EXPECT_EQ(HoldRepeatFastAfter, c.fastAfter);
            EXPECT_EQ(DisplayEnabled, c.display);
        }
    }
}

TEST(StatusLine, ShowsTheConnectionAndTheThreeTrims) {
    struct Case {
        std::int32_t testMode;
        double elevator, up, down, rudder, aileron;
        const char* text;
    };
    // 15 and 12 degrees, as the stand-in's aircraft has them.
    const double up = 0.2617993877991494, down = 0.20943951023931953;
    const Case cases[] = {
        {0, 0.0, up, down, 0.0, 0.0, "Connected  Elevator +0.00 deg (0% of up)  Rudder +0.0%  Aileron +0.0%"},
        {1, 0.1, up, down, -0.125, 0.5,
         "Test mode  Elevator +5.73 deg (38% of up)  Rudder -12.5%  Aileron +50.0%"},
        {0, -down, up, down, -1.0, -1.0,
         "Connected  Elevator -12.00 deg (100% of down)  Rudder -100.0%  Aileron -100.0%"},
        {0, 0.01, 0.0, down, 1.0, 0.0,
         "Connected  Elevator +0.57 deg (-- of up)  Rudder +100.0%  Aileron +0.0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResetApplicationState();
        TestMode = c.testMode;
        ElevatorTrim = c.elevator;
        ElevatorUpLimit = c.up;
        ElevatorDownLimit = c.down;
        RudderTrim = c.rudder;
        AileronTrim = c.aileron;
        EXPECT_EQ(StatusLineText(), c.text);
        EXPECT_LT(StatusLineText().size(), 80u);
    }
}

} // namespace
