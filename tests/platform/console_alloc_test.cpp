// A console of the program's own (as a double click gives it): interactive,
// with a width, and it takes the status line's sequences where the system can.
#include "platform/console.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(ConsoleOfItsOwn, IsInteractiveAndKeepsItsModeAfterTheSequences) {
    // Attached to the runner's console, or to none: then one of its own.
    DWORD mode = 0;
    HANDLE existing = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    const bool attached = existing != INVALID_HANDLE_VALUE && GetConsoleMode(existing, &mode) != 0;
    if (existing != INVALID_HANDLE_VALUE) {
        CloseHandle(existing);
    }
    if (!attached && (FreeConsole(), AllocConsole() == 0)) {
        GTEST_SKIP() << "no console can be made here (" << GetLastError() << ")";
    }
    // GetConsoleMode needs read access to the handle.
    std::FILE* console = std::fopen("CONOUT$", "r+");
    ASSERT_NE(console, nullptr);
    HANDLE handle = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD before = 0;
    if (GetConsoleMode(handle, &before) == 0) {
        // Wine without a display or terminal makes a console that answers no console call.
        CloseHandle(handle);
        std::fclose(console);
        GTEST_SKIP() << "this console answers no console call (" << GetLastError() << ")";
    }
    EXPECT_TRUE(platform::IsInteractiveConsole(console));
    EXPECT_GT(platform::ConsoleColumns(console), 0);
    if (platform::EnableConsoleSequences(console)) {
        DWORD during = 0;
        ASSERT_NE(GetConsoleMode(handle, &during), 0);
        EXPECT_NE(during & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
    }
    platform::RestoreConsoleSequences(console);
    DWORD after = 0;
    ASSERT_NE(GetConsoleMode(handle, &after), 0);
    EXPECT_EQ(after, before);
    CloseHandle(handle);
    std::fclose(console);
}

} // namespace
