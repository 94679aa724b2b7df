// The example Pitchwork.cfg that ships with the program, read by the
// program's own reader.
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

TEST(ExampleConfig, ReadsAsElevenSettingsWithAFinalLineFeed) {
    const std::string path = PW_EXAMPLES_DIR "/Pitchwork.cfg";
    const std::string bytes = testsupport::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    // Without it the last value would lose its last character ("tru").
    EXPECT_EQ(bytes.back(), '\n');
    std::size_t lines = 0;
    for (char c : bytes) {
        lines += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(lines, 11u); // every further line would be ignored, every blank one shift the rest

    ResetApplicationState();
    std::memset(LineBuffer, 0, sizeof LineBuffer);
    std::FILE* echo = platform::OpenScratchFile();
    ASSERT_NE(echo, nullptr);
    ConsoleStream = echo;
    ConfigStream = std::fopen(path.c_str(), "r");
    ASSERT_NE(ConfigStream, nullptr);
    ReadConfiguration();
    std::fclose(ConfigStream);
    ConfigStream = nullptr;
    ConsoleStream = stdout;
    std::fclose(echo);

    EXPECT_EQ(JoystickName, "Logitech Extreme 3D");
    EXPECT_EQ(ElevatorSlowStep, 0.001f);
    EXPECT_EQ(ElevatorFastStep, 0.005f);
    EXPECT_EQ(RudderSlowStep, 0.002f);
    EXPECT_EQ(RudderFastStep, 0.01f);
    EXPECT_EQ(AileronSlowStep, 0.002f);
    EXPECT_EQ(AileronFastStep, 0.01f);
    EXPECT_EQ(ElevatorFastWindow, 40);
    EXPECT_EQ(RudderFastWindow, 40);
    EXPECT_EQ(AileronFastWindow, 40);
    EXPECT_EQ(CenteringEnabled, 1);
}

} // namespace
