// Scratch files never share their bytes, and what is written reads back
// whole and as written (binary: no CR added).
#include "platform/scratch_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Some longer than one read of ReadFromStart.
std::string ContentOf(std::size_t file) {
    std::string text;
    for (std::size_t line = 0; line < file * 300 + 1; ++line) {
        text += "file " + std::to_string(file) + "\n";
    }
    return text;
}

TEST(ScratchFile, EachIsItsOwnAndReadsBackWhole) {
    std::array<std::FILE*, 8> files{};
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i] = platform::OpenScratchFile();
        ASSERT_NE(files[i], nullptr) << i;
        ASSERT_NE(std::fputs(ContentOf(i).c_str(), files[i]), EOF);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(platform::ReadFromStart(files[i]), ContentOf(i)) << i;
        (void)std::fclose(files[i]);
    }
}

} // namespace
