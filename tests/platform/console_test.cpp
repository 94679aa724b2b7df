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
