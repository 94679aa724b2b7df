// Wide text goes straight only to a console (which Wine here cannot make
// without a terminal); files and pipes are left to their stream.
#include "platform/console_text.h"
#include "platform/scratch_file.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(ConsoleText, FilesAreLeftToTheirStream) {
    std::FILE* file = platform::OpenScratchFile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(platform::WriteToConsoleWindow(file, L"Saitek\u00AE X52 \u2122"));
    EXPECT_EQ(std::ftell(file), 0L);
    (void)std::fclose(file);
    EXPECT_FALSE(platform::WriteToConsoleWindow(nullptr, L"X"));
}

} // namespace
