// A Linux terminal is interactive only with TERM set and not "dumb".
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

TEST(ConsoleTerminal, InteractiveByTermAndWidthFromTheTerminal) {
    // A pseudoterminal stands in for a terminal: grantpt and unlockpt must succeed before the
    // slave named by ptsname can be opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 93;
    // The size is set on the master, so the slave opened below should report 93 columns whatever
    // TERM holds.
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);

    const char* saved = std::getenv("TERM");
    // TERM is copied because the setenv calls below may replace the string getenv returned.
    const std::string previous = saved != nullptr ? saved : "";
    struct Case {
        const char* term; // null: unset
        bool interactive;
    };
    // An empty TERM counts as not interactive, as "dumb" and an unset TERM do.
    for (const Case& c :
         {Case{"xterm-256color", true}, Case{"dumb", false}, Case{"", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.term != nullptr ? c.term : "(unset)");
        if (c.term != nullptr) {
            setenv("TERM", c.term, 1);
        } else {
            unsetenv("TERM");
        }
        EXPECT_EQ(platform::IsInteractiveConsole(terminal), c.interactive);
    }
    EXPECT_EQ(platform::ConsoleColumns(terminal), 93);
    EXPECT_TRUE(platform::EnableConsoleSequences(terminal));
    // TERM goes back as found, unset if it was absent, so later tests see the runner's
    // environment.
    if (saved != nullptr) {
        setenv("TERM", previous.c_str(), 1);
    } else {
        unsetenv("TERM");
    }
    std::fclose(terminal);
    close(master);
}

} // namespace
