// Scratch files never share their bytes, and what is written reads back as
// written (binary: no CR added).
#include "platform/scratch_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

std::string ReadBack(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    return text;
}

TEST(ScratchFile, EachIsItsOwnAndKeepsBytesAsWritten) {
    std::array<std::FILE*, 8> files{};
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i] = platform::OpenScratchFile();
        ASSERT_NE(files[i], nullptr) << i;
        ASSERT_NE(std::fputs(("file " + std::to_string(i) + "\n").c_str(), files[i]), EOF);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(ReadBack(files[i]), "file " + std::to_string(i) + "\n");
        std::fclose(files[i]);
    }
}

} // namespace
