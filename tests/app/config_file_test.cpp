/*
 * Tests ReadConfiguration, which reads a settings file of eleven lines by position: the text after
 * a line's first equals sign sets that position's setting, and the key before it is only echoed.
 * ReadFromFile points ConfigStream at a temporary file and ConsoleStream at a scratch file, runs
 * the reader, and restores both streams. It returns the echo so that each test can compare the
 * printed text with the globals that were set. The tests cover line ends, misleading keys, blank,
 * short, empty and long files, and a table of value texts with how each one is parsed.
 */
#include "app/app_state.h"
#include "app/config_file.h"
#include "app/console_output.h"
#include "platform/scratch_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs ReadConfiguration over a file holding `bytes` (opened in text mode, as
// start-up opens it) and returns what it printed.
std::string ReadFromFile(const std::string& bytes) {
    // The state is reset and LineBuffer zeroed so that nothing from an earlier run shows up here.
    // A line that cannot be read is echoed with the key still held from before (the short-file
    // test repeats "ES"), so an empty file's keys are empty only when the buffer starts out clear.
    ResetApplicationState();
    std::memset(LineBuffer, 0, sizeof LineBuffer);
    testsupport::TempFolder folder;
    const auto path = folder.WriteFile("Pitchwork.cfg", bytes);

    std::FILE* echo = platform::OpenScratchFile();
    // Opened in text mode, so on Windows CR LF reaches the reader as a plain line feed.
    ConfigStream = std::fopen(path.string().c_str(), "r");
    // If either open fails, whichever stream did open is closed, and ConfigStream is left null
    // rather than pointing at a closed file.
    if (echo == nullptr || ConfigStream == nullptr) {
        ADD_FAILURE() << "cannot open the echo or the settings file";
        for (std::FILE* file : {echo, ConfigStream}) {
            if (file != nullptr) {
                (void)std::fclose(file);
            }
        }
        ConfigStream = nullptr;
        return {};
    }
    ConsoleStream = echo;
    ReadConfiguration();
    std::fclose(ConfigStream);
    ConfigStream = nullptr;
    // Standard output is restored before the echo is read back, so a failing read cannot leave
    // later tests printing into the scratch file.
    ConsoleStream = stdout;

    std::string printed = platform::ReadFromStart(echo);
    std::fclose(echo);
    return printed;
}

const char kFullFile[] = "Joystick=Saitek Pro Flight Rudder Pedals\n"
                         "Elevator slow step=0.002\n"
                         "Elevator fast step=0.006\n"
                         "Rudder slow step=0.003\n"
                         "Rudder fast step=0.02\n"
                         "Aileron slow step=0.004\n"
                         "Aileron fast step=0.03\n"
                         "Elevator window=30\n"
                         "Rudder window=40\n"
                         "Aileron window=50\n"
                         "Centering=true\n";

// The joystick line prints no arrow, so the echo starts with an empty line. Steps print with six
// decimals, windows carry fixed padding after their key, centring prints true or false, and a
// final empty line closes the echo.
const char kFullEcho[] = "\n"
                         "Elevator slow step --> 0.002000\n"
                         "Elevator fast step --> 0.006000\n"
                         "Rudder slow step --> 0.003000\n"
                         "Rudder fast step --> 0.020000\n"
                         "Aileron slow step --> 0.004000\n"
                         "Aileron fast step --> 0.030000\n"
                         "Elevator window  --> 30\n"
                         "Rudder window    --> 40\n"
                         "Aileron window   --> 50\n"
                         "Centering --> true\n"
                         "\n";

// Exact float equality holds because the reader converts the same decimal texts to float.
void ExpectFullFileSettings() {
    EXPECT_EQ(JoystickName, "Saitek Pro Flight Rudder Pedals");
    EXPECT_EQ(ElevatorSlowStep, 0.002f);
    EXPECT_EQ(ElevatorFastStep, 0.006f);
    EXPECT_EQ(RudderSlowStep, 0.003f);
    EXPECT_EQ(RudderFastStep, 0.02f);
    EXPECT_EQ(AileronSlowStep, 0.004f);
    EXPECT_EQ(AileronFastStep, 0.03f);
    EXPECT_EQ(ElevatorFastWindow, 30);
    EXPECT_EQ(RudderFastWindow, 40);
    EXPECT_EQ(AileronFastWindow, 50);
    EXPECT_EQ(CenteringEnabled, 1);
}

TEST(ReadConfiguration, ReadsElevenLinesAndEchoesEach) {
    EXPECT_EQ(ReadFromFile(kFullFile), kFullEcho);
    ExpectFullFileSettings();
}

TEST(ReadConfiguration, LineEndsAndFinalLineFeedDoNotMatter) {
    std::string crlf;
    // Puts a CR before every LF, so the file holds the same eleven lines ended by CR LF.
    for (char c : std::string(kFullFile)) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    EXPECT_EQ(ReadFromFile(crlf), kFullEcho);
    ExpectFullFileSettings();

    // The last line keeps its last character when no line feed follows it.
    std::string unterminated(kFullFile);
    // Drops the final line feed, so the eleventh line "Centering=true" ends at end of file.
    unterminated.pop_back();
    EXPECT_EQ(ReadFromFile(unterminated), kFullEcho);
    ExpectFullFileSettings();
}

TEST(ReadConfiguration, KeysAreOnlyEchoedPositionDecides) {
    const std::string file = "x=Saitek Pro Flight Rudder Pedals\n"
                             "Rudder fast step=0.002\n" // a misleading key changes nothing
                             "==Elevator fast=0.006\n"  // leading equals signs are skipped
                             "\xc3\xa4=0.003\n"
                             " =0.02\n"
                             "5=0.004\n"
                             "Aileron fast step=0.03\n"
                             "a=30\nb=40\nc=50\nd=true\n";
    const std::string echo = ReadFromFile(file);
    ExpectFullFileSettings();
    const std::string expected = "\n"
                                 "Rudder fast step --> 0.002000\n"
                                 "Elevator fast --> 0.006000\n"
                                 "\xc3\xa4 --> ";
    // Only the start of the echo is compared: the first three keys as printed, with the equals
    // signs before "Elevator fast" gone.
    EXPECT_EQ(echo.substr(0, expected.size()), expected);
}

TEST(ReadConfiguration, BlankLineShiftsEveryLaterSetting) {
    const std::string file =
        "J=Stick\n"
        "\n"
        "ES=0.002\nEF=0.006\nRS=0.003\nRF=0.02\nAS=0.004\nEW=30\nRW=40\nAW=true\nC=true\n";
    EXPECT_EQ(ReadFromFile(file), "\n"
                                  "\n --> 0.001000\n"
                                  "ES --> 0.002000\n"
                                  "EF --> 0.006000\n"
                                  "RS --> 0.003000\n"
                                  "RF --> 0.020000\n"
                                  "AS --> 0.004000\n"
                                  "EW  --> 30\n"
                                  "RW    --> 40\n"
                                  "AW   --> 25\n"
                                  "C --> true\n"
                                  "\n");
    // 0.004 came from the "AS" line, moved into the aileron fast step's position.
    EXPECT_EQ(AileronFastStep, 0.004f);
    EXPECT_EQ(ElevatorFastWindow, 30);
    // "true" is no number, so the aileron window keeps its default of 25.
    EXPECT_EQ(AileronFastWindow, 25);
}

// After the second line nothing more can be read. Each later position keeps its default, while its
// echo repeats the last key read.
TEST(ReadConfiguration, ShortFileRepeatsItsLastKey) {
    EXPECT_EQ(ReadFromFile("J=Stick\nES=0.002\n"), "\n"
                                                   "ES --> 0.002000\n"
                                                   "ES --> 0.005000\n"
                                                   "ES --> 0.002000\n"
                                                   "ES --> 0.010000\n"
                                                   "ES --> 0.000000\n"
                                                   "ES --> 0.000000\n"
                                                   "ES  --> 25\n"
                                                   "ES    --> 25\n"
                                                   "ES   --> 25\n"
                                                   "ES --> false\n"
                                                   "\n");
    EXPECT_EQ(JoystickName, "Stick");

    // A number on the last line of a short file keeps its last digit.
    ReadFromFile("J=Stick\nES=0.002\nEF=0.006\nRS=0.003\nRF=0.02\nAS=0.004\nAF=0.03\nEW=37");
    EXPECT_EQ(ElevatorFastWindow, 37);
    EXPECT_EQ(RudderFastWindow, 25);
}

TEST(ReadConfiguration, EmptyFileKeepsDefaultsWithAnEmptyKey) {
    // The defaults, in file order: steps 0.001, 0.005, 0.002, 0.010, 0 and 0, windows 25 each, and
    // centring off.
    EXPECT_EQ(ReadFromFile(""), "\n"
                                " --> 0.001000\n"
                                " --> 0.005000\n"
                                " --> 0.002000\n"
                                " --> 0.010000\n"
                                " --> 0.000000\n"
                                " --> 0.000000\n"
                                "  --> 25\n"
                                "    --> 25\n"
                                "   --> 25\n"
                                " --> false\n"
                                "\n");
    EXPECT_EQ(JoystickName, "");
}

TEST(ReadConfiguration, LongLineIsReadInPieces) {
    // "J=" plus 298 characters makes a 300-character line. Its first 255 characters are "J=" and
    // 253 of the n's, which is the length expected for JoystickName below.
    const std::string name(298, 'n');
    const std::string file = "J=" + name + "\nES=0.002\n";
    const std::string echo = ReadFromFile(file);
    // The first 255 characters form line 1, all of them kept; the remaining 45
    // characters and the line feed are line 2's key.
    EXPECT_EQ(JoystickName, std::string(253, 'n'));
    // 1 + 46 + 14 is the leading line feed, then 45 n's with their line feed, then " -->
    // 0.001000\n".
    EXPECT_EQ(echo.substr(0, 1 + 46 + 14), "\n" + std::string(45, 'n') + "\n --> 0.001000\n");
    // The "ES=0.002" line became the third line, so it set the elevator fast step.
    EXPECT_EQ(ElevatorFastStep, 0.002f);
}

struct ValueCase {
    const char* name;
    std::string line1;    // the joystick line
    std::string line2;    // the elevator slow step line
    std::string line8;    // the elevator window line
    std::string line11;   // the centring line
    std::string joystick; // expected
    float elevatorSlow;
    // The expected window is compared as a 32-bit integer; HugeWindow expects the largest int32.
    std::int32_t elevatorWindow;
    // Expected as 1 only for exactly "true"; any other text, such as "True", "true=" or " true",
    // gives 0.
    std::int32_t centering;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueTexts : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueTexts, ReadAsTheFormatSays) {
    const ValueCase& c = GetParam();
    const std::string file = c.line1 + "\n" + c.line2 + "\nEF=0.006\nRS=0.003\nRF=0.02\nAS=0.004\nAF=0.03\n" +
                             c.line8 + "\nRW=40\nAW=50\n" + c.line11 + "\n";
    const std::string echo = ReadFromFile(file);
    EXPECT_EQ(JoystickName, c.joystick);
    EXPECT_EQ(ElevatorSlowStep, c.elevatorSlow);
    // The echo of the elevator slow step (the first with an arrow) shows the value in use.
    char echoed[64];
    // The float is widened to double for %f, which gives the same six-decimal text the reader
    // echoes.
    std::snprintf(echoed, sizeof echoed, " --> %f\n", static_cast<double>(c.elevatorSlow));
    EXPECT_EQ(echo.substr(echo.find(" --> "), std::strlen(echoed)), echoed);
    EXPECT_EQ(ElevatorFastWindow, c.elevatorWindow);
    EXPECT_EQ(CenteringEnabled, c.centering);
}

// 60 blanks, then "2.5", "777" and "1234", for 70 characters in all.
const std::string k70CharValue = std::string(60, ' ') + "2.5" + "777" + "1234";

// The name generator turns each case's name into its test name, so the names must be unique and
// made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueTexts,
    testing::Values(
        ValueCase{"Plain", "J=Stick", "ES=0.25", "EW=30", "C=true", "Stick", 0.25f, 30, 1},
        ValueCase{"LeadingEquals", "=Stick", "=0.25", "=30", "=true", "", 0.001f, 25, 0},
        ValueCase{"EqualsInValue", "J=Stick=Pro", "ES=0.5=1", "EW=7=8", "C=true=", "Stick=Pro", 0.5f, 7, 0},
        ValueCase{"LeadingBlanks", "J= Stick ", "ES=   0.25", "EW=  30", "C= true", " Stick ", 0.25f, 30, 0},
        ValueCase{"Comma", "J=Stick", "ES=0,75", "EW=3,5", "C=True", "Stick", 0.0f, 3, 0},
        ValueCase{"NoNumber", "J=", "ES=abc", "EW=soon", "C=TRUE", "", 0.001f, 25, 0},
        // Numbers no trim can step by keep the default, as text that is no number does.
        ValueCase{"NotANumber", "J=Stick", "ES=nan", "EW=30", "C=true", "Stick", 0.001f, 30, 1},
        ValueCase{"NotANumberWithPayload", "J=Stick", "ES=-NAN(1)", "EW=30", "C=true", "Stick", 0.001f, 30,
                  1},
        ValueCase{"Infinity", "J=Stick", "ES=inf", "EW=30", "C=true", "Stick", 0.001f, 30, 1},
        ValueCase{"NegativeInfinity", "J=Stick", "ES=-Infinity", "EW=30", "C=true", "Stick", 0.001f, 30, 1},
        ValueCase{"BeyondFloatRange", "J=Stick", "ES=1e39", "EW=30", "C=true", "Stick", 0.001f, 30, 1},
        ValueCase{"NegativeWindow", "J=Stick", "ES=-0.5", "EW=-5", "C=yes", "Stick", -0.5f, -5, 0},
        ValueCase{"NoEqualsSign", "Stick", "0.25", "30", "true", "", 0.001f, 25, 0},
        ValueCase{"HugeWindow", "J=Stick", "ES=1e-3", "EW=99999999999", "C=true", "Stick", 0.001f, 2147483647,
                  1},
        // Cut to 63 characters: the 60 blanks and "2.5" remain.
        ValueCase{"SeventyCharacters", "J=Stick", "ES=" + k70CharValue, "EW=30", "C=true", "Stick", 2.5f, 30,
                  1}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

} // namespace
