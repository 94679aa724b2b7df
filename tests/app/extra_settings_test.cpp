/*
 * Tests how the lines after the first eleven of the settings text are read, and how binding values
 * are parsed. Each case adds its own lines to the fixed eleven-line prefix and runs them through
 * ReadExtraSettings. It then compares the returned flag and the captured console text with the
 * expected ones. The Bindings tests check three things: the default table stays until a binding
 * line appears, one such line replaces the whole table, and ParseBindingValue accepts or refuses
 * each value form.
 */
#include "app/app_state.h"
#include "app/bindings.h"
#include "app/extra_settings.h"
#include "tests/app/console_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Eleven lines the positional reader takes; the lines under test follow.
const std::string kElevenLines = "Joystick=Test Stick\n" + std::string("x=1\n") +
                                 "x=1\nx=1\nx=1\nx=1\nx=1\n"
                                 "x=1\nx=1\nx=1\nC=true\n";

struct ReadResult {
    bool ok;
    std::string printed;
};

// Resets all application state first, so bindings and keys already seen do not carry over between
// cases. The capture is opened before the read and emptied after it, so only this read's output is
// compared.
ReadResult Read(const std::string& text) {
    ResetApplicationState();
    // Matches the Joystick= line of kElevenLines, so naming this controller in a binding counts as
    // the line-one controller.
    JoystickName = "Test Stick";
    testing_app::ConsoleCapture console;
    const bool ok = ReadExtraSettings(text);
    return {ok, console.Take()};
}

TEST(ExtraSettings, LinesAfterTheEleventhAreEchoedSkippedOrRefused) {
    struct Case {
        const char* name;
        std::string after; // the text after the eleventh line
        bool ok;
        std::string printed;
    };
    // Lines are numbered from 12 onward. In the duplicate case the leading blank line takes 12, so
    // the two keys sit on 13 and 14. A successful read that echoes something ends with one extra
    // blank line. A refused read stops at its error line and prints no blank line after it.
    const Case cases[] = {
        {"nothing after line 11", "", true, ""},
        {"only blank and comment lines", "\n   \n; note\n# note\n  ; indented\r\n", true, ""},
        {"a known key, any letter case, blanks around", "  eLEVATOR   trim UP  =  button 3 \n", true,
         "eLEVATOR   trim UP --> button 3\n\n"},
        {"CR LF ends and a last line without a line feed",
         "Rudder trim down=hat 0 left\r\nRudder trim up=hat 0 right", true,
         "Rudder trim down --> hat 0 left\nRudder trim up --> hat 0 right\n\n"},
        {"an unknown key is echoed as ignored", "Colour=red\nnothing to see\n", true,
         "Colour --> ignored, not a setting Pitchwork knows\n"
         "nothing to see --> ignored, not a setting Pitchwork knows\n\n"},
        {"the American spelling", "Center aileron trim=button 7\n", true,
         "Center aileron trim --> button 7\n\n"},
        {"a known key without its value", "Elevator trim up\n", false,
         "Pitchwork.cfg line 12: Elevator trim up needs an = and its value after it\n"},
        {"a key given twice, also in the other spelling",
         "\nCentre rudder trim=button 1\nCenter rudder trim=button 2\n", false,
         "Centre rudder trim --> button 1\n"
         "Pitchwork.cfg line 14: Centre rudder trim is already set on line 13\n"},
        {"a value that is no binding", "Aileron trim up=buton 4\n", false,
         "Pitchwork.cfg line 12: cannot read \"buton 4\"; " + std::string(kBindingForms) + "\n"},
        {"one input for two actions", "Rudder trim down=button 7\nElevator trim up=button 2, button 7\n",
         false,
         "Rudder trim down --> button 7\n"
         "Pitchwork.cfg line 13: button 7 is already bound to Rudder trim down on line 12; one input can "
         "hold "
         "only one action\n"},
    };
    for (const Case& c : cases) {
        const ReadResult result = Read(kElevenLines + c.after);
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(result.printed, c.printed) << c.name;
    }
}

TEST(ExtraSettings, ElevenLinesOrFewerAreNotLookedAt) {
    // Settings written into the first eleven lines belong to the positional reader.
    const ReadResult result = Read("Joystick=Test Stick\nElevator trim up=button 30\n\n\n\n\n\n\n\n\nC=true");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.printed, "");
    EXPECT_FALSE(Bindings.fromFile);
}

TEST(Bindings, WithoutBindingLinesTheDefaultLayoutHolds) {
    ASSERT_TRUE(Read(kElevenLines + "Colour=red\n").ok);
    EXPECT_FALSE(Bindings.fromFile);
    // Default actions follow TrimAction order and get buttons 0 to 5, then 8 to 10; buttons 6 and
    // 7 are skipped. For example, action 6 gets button 8.
    const std::uint32_t buttons[] = {0, 1, 2, 3, 4, 5, 8, 9, 10};
    ASSERT_EQ(Bindings.bindings.size(), std::size(buttons));
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        EXPECT_EQ(Bindings.bindings[i].action, static_cast<TrimAction>(i));
        EXPECT_EQ(BindingValueText(Bindings.bindings[i].input), "button " + std::to_string(buttons[i]));
    }
}

// The first line gives two inputs separated by a comma. The empty "Rudder trim down=" adds none,
// yet the table holds only these two. The second input has no "on" part, so it belongs to the
// line-one controller.
TEST(Bindings, OneBindingLineReplacesTheWholeDefaultTable) {
    ASSERT_TRUE(Read(kElevenLines + "Elevator trim up=button 21 on \"Throttle\", hat 0 up\n"
                                    "Rudder trim down=\n")
                    .ok);
    ASSERT_TRUE(Bindings.fromFile);
    ASSERT_EQ(Bindings.bindings.size(), 2u);
    EXPECT_EQ(Bindings.bindings[0].action, TrimAction::ElevatorUp);
    EXPECT_EQ(BindingValueText(Bindings.bindings[0].input), "button 21 on \"Throttle\"");
    EXPECT_EQ(Bindings.bindings[0].input.line, 12);
    EXPECT_EQ(BindingValueText(Bindings.bindings[1].input), "hat 0 up");
}

TEST(Bindings, ValuesAreReadOrRefused) {
    struct Case {
        const char* value;
        std::vector<std::string> inputs; // as binding values; empty with refused
        bool refused;
    };
    // Letter case is folded and spaces around commas are dropped. A quoted name keeps its inner
    // spaces and commas. A name equal to the controller passed in is left out of the text. A stray
    // comma, a missing or unknown word, an unquoted or unclosed name, or a number that is too
    // large refuses the whole value.
    const Case cases[] = {
        {"", {}, false},
        {"   ", {}, false},
        {"button 0", {"button 0"}, false},
        {"BUTTON 127", {"button 127"}, false},
        {"button 3 , hat 2 DOWN,hat 0 left", {"button 3", "hat 2 down", "hat 0 left"}, false},
        {"button 21 on \"Saitek, Throttle\"", {"button 21 on \"Saitek, Throttle\""}, false},
        {"hat 1 right on  \" Pad \"", {"hat 1 right on \" Pad \""}, false},
        {"button 4 on \"Test Stick\"", {"button 4"}, false}, // the line 1 controller by its name
        {"button", {}, true},
        {"button -1", {}, true},
        {"button 3 4", {}, true},
        {"button 1,", {}, true},
        {",button 1", {}, true},
        {"button 9999999999", {}, true},
        {"hat 0", {}, true},
        {"hat 0 upward", {}, true},
        {"hat up", {}, true},
        {"button 2 on Throttle", {}, true},
        {"button 2 on \"Throttle", {}, true},
        {"button 2 off \"Throttle\"", {}, true},
        {"key 5", {}, true},
    };
    for (const Case& c : cases) {
        std::vector<BoundInput> inputs;
        const std::string problem = ParseBindingValue(c.value, "Test Stick", &inputs);
        // A refusal shows as a non-empty problem text; an accepted empty value gives no inputs.
        EXPECT_EQ(!problem.empty(), c.refused) << c.value;
        std::vector<std::string> texts;
        for (const BoundInput& input : inputs) {
            texts.push_back(BindingValueText(input));
        }
        EXPECT_EQ(texts, c.inputs) << c.value;
    }
}

} // namespace
