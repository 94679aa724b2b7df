/*
 * The test program exports the function a hosting simulator provides, with an answer each case
 * sets. The test checks that FindHostWindow accepts only a window owned by this process, and that
 * on a refusal it leaves both outputs untouched.
 */
#include "platform/host_window.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

namespace {
HWND HostWindowAnswer = nullptr;
}

// This test program poses as a simulator that hosts the client.
extern "C" __declspec(dllexport) HWND FlightSimGetMainHwnd() {
    return HostWindowAnswer;
}

namespace {

TEST(HostWindow, TakesOnlyAWindowOfThisProcess) {
    // A message-only window (HWND_MESSAGE parent) is owned by this process but never shown.
    HWND own = CreateWindowExA(0, "STATIC", "host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    HWND foreign = GetDesktopWindow();
    DWORD foreignProcess = 0;
    GetWindowThreadProcessId(foreign, &foreignProcess);
    ASSERT_NE(foreignProcess, GetCurrentProcessId()) << "the desktop window should belong to another process";

    struct Case {
        const char* label;
        HWND answer;
        bool found;
    };
    const Case cases[] = {
        {"no window", nullptr, false},
        {"a window of another process", foreign, false},
        {"a window of this process", own, true},
    };
    for (const Case& c : cases) {
        HostWindowAnswer = c.answer;
        // Each output starts out pointing at itself, a value FindHostWindow cannot produce, so a
        // refusal that wrote either output would show.
        void* window = &window;
        void* module = &module;
        EXPECT_EQ(platform::FindHostWindow(&window, &module), c.found) << c.label;
        if (c.found) {
            EXPECT_EQ(window, own);
            // The client is linked into this program, so its module is the program's.
            EXPECT_EQ(module, GetModuleHandleA(nullptr));
        } else {
            EXPECT_EQ(window, &window) << c.label;
            EXPECT_EQ(module, &module) << c.label;
        }
    }
    // The answer is cleared so later tests in this program see no host window.
    HostWindowAnswer = nullptr;
    DestroyWindow(own);
}

} // namespace

#endif
