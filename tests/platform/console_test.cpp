// The console at the program's end. Tests run with their standard input and
// output on pipes, sharing whatever console the test runner has, as a
// program started from a shell or a script does: its console is not its own.
#include "platform/console.h"

#include <gtest/gtest.h>

namespace {

TEST(Console, NotItsOwnWhenStartedWithPipes) {
    // So the program neither closes the console window at the quit nor asks
    // for Enter before exit code 1 (which would hang a script).
    EXPECT_FALSE(platform::ConsoleClosesWithProgram());
}

TEST(Console, TheQuitWithoutAWindowOfItsOwnLeavesTheProgramRunning) {
    // A window sent WM_CLOSE would end this process at once.
    platform::CloseConsoleWindow(platform::GetConsoleWindowHandle());
    platform::CloseConsoleWindow(nullptr);
    SUCCEED() << "still running";
}

} // namespace

namespace {

// The status line's condition: a console a person reads, never a file.
TEST(Console, OnlyAnInteractiveConsoleCounts) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(platform::IsInteractiveConsole(file));
    EXPECT_EQ(platform::ConsoleColumns(file), 0);
    std::fclose(file);
    EXPECT_FALSE(platform::IsInteractiveConsole(nullptr));
#ifdef _WIN32
    // NUL is a character device, but no console.
    std::FILE* nul = std::fopen("NUL", "w");
    ASSERT_NE(nul, nullptr);
    EXPECT_FALSE(platform::IsInteractiveConsole(nul));
    std::fclose(nul);
#endif
}

} // namespace
