/*
 * Tests the controller layer through the points where it can be replaced: a factory for the
 * controller service, the read helper ReadAcquiringOnce, and, where _WIN32 is defined, the hidden
 * cooperative window and the conversion of product names between configured bytes and wide text.
 * The factory test installs a counting factory and checks that creation goes through it. It then
 * puts the previous factory back and checks that creation reaches the system service again. The
 * helper test replays a table of scripted answers and counts the reads and acquires that each case
 * made.
 */
#include "platform/game_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(GameControllerService, InstalledFactoryReplacesTheSystemServiceUntilRemoved) {
    int made = 0;
    auto previous =
        platform::SetGameControllerServiceFactory([&made](std::unique_ptr<platform::GameControllerService>*) {
            ++made;
            return platform::kDiErrDeviceNotRegistered;
        });
    // No factory was installed before this test, so the one handed back is empty.
    EXPECT_FALSE(previous);

    std::unique_ptr<platform::GameControllerService> service;
    EXPECT_EQ(platform::CreateGameControllerService(&service), platform::kDiErrDeviceNotRegistered);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(service);

    // Putting back the empty previous factory returns the counting one, which is non-empty. From
    // then on creation goes to the system service and the counter stays at 1.
    EXPECT_TRUE(platform::SetGameControllerServiceFactory(std::move(previous)));
    EXPECT_EQ(platform::CreateGameControllerService(&service), platform::kDiOk);
    EXPECT_TRUE(service);
    EXPECT_EQ(made, 1);
}

// A read that finds the device taken away acquires it once and reads again;
// a device that is gone, or that cannot be acquired, is reported as it
// answered.
TEST(GameControllerDevice, ATakenDeviceIsAcquiredOnceBeforeALossIsReported) {
    using platform::ControllerResult;
    using platform::kDiErrInputLost;
    using platform::kDiErrNotAcquired;
    using platform::kDiErrUnplugged;
    using platform::kDiOk;
    // A case gives the read answers in order, the single answer every acquire gives, and the
    // expected result and call counts.
    struct Case {
        const char* name;
        std::vector<ControllerResult> reads; // answered in turn
        ControllerResult acquire;
        ControllerResult result;
        unsigned readsMade;
        unsigned acquiresMade;
    };
    // Trace of "lost again after acquire": the first read answers InputLost, so acquire runs once
    // and answers Ok. The second read answers InputLost again and that loss is returned with no
    // second acquire, giving 2 reads and 1 acquire. In "not acquired, back", an acquire answering
    // NoEffect still lets the read be retried.
    const Case cases[] = {
        {"read", {kDiOk}, kDiOk, kDiOk, 1, 0},
        {"input lost, back", {kDiErrInputLost, kDiOk}, kDiOk, kDiOk, 2, 1},
        {"not acquired, back", {kDiErrNotAcquired, kDiOk}, platform::kDiNoEffect, kDiOk, 2, 1},
        {"input lost, acquire refused", {kDiErrInputLost}, kDiErrNotAcquired, kDiErrInputLost, 1, 1},
        {"lost again after acquire", {kDiErrInputLost, kDiErrInputLost}, kDiOk, kDiErrInputLost, 2, 1},
        {"unplugged", {kDiErrUnplugged}, kDiOk, kDiErrUnplugged, 1, 0},
        {"other failure", {platform::kDiErrInvalidParam}, kDiOk, platform::kDiErrInvalidParam, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned reads = 0;
        unsigned acquires = 0;
        // Once the script runs out, the read lambda answers kDiOk but still counts the call, so an
        // extra read shows up in readsMade.
        const ControllerResult result = platform::ReadAcquiringOnce(
            [&] { return reads < c.reads.size() ? c.reads[reads++] : (++reads, kDiOk); },
            [&] {
                ++acquires;
                return c.acquire;
            });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(reads, c.readsMade);
        EXPECT_EQ(acquires, c.acquiresMade);
    }
}

#ifdef _WIN32
TEST(CooperativeWindow, AHiddenTopLevelWindowOfThisProcessThatAnswersMessages) {
    const auto window = static_cast<HWND>(platform::CooperativeWindowHandle());
    if (window == nullptr) {
        // Only where the system makes no windows at all (Wine without a
        // display driver); the devices then get no window, as before.
        const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                           GetModuleHandleW(nullptr), nullptr);
        // If a probe window can be made here, a null cooperative window is a real failure and not
        // a system without windows.
        EXPECT_EQ(probe, nullptr) << "a window can be made, but the devices got none";
        if (probe != nullptr) {
            DestroyWindow(probe);
        }
        GTEST_SKIP() << "no window driver";
    }
    // A second call must hand back the same window, not a new one.
    EXPECT_EQ(platform::CooperativeWindowHandle(), window);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    // A parent equal to the desktop window means the window is top-level.
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(owner, GetCurrentProcessId());
    // Its thread handles what is sent to it, as a message to every window needs.
    DWORD_PTR answer = 0;
    // With SMTO_ABORTIFHUNG and a 10-second limit, SendMessageTimeoutW returns zero if the
    // window's thread does not answer, so a non-zero result shows that the thread pumps messages.
    EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer), 0);
}

TEST(ProductText, NamesGoToFilesAsUtf8) {
    const char* const names[] = {"Stick", "Saitek\xC2\xAE X52", "\xC2\xB5Pad \xE2\x84\xA2",
                                 "\xF0\x9F\x8E\xAE Pad"};
    for (const char* name : names) {
        // Each name is converted to wide text and back, and must come out byte for byte as it went
        // in.
        EXPECT_EQ(platform::Utf8FromProductText(platform::ProductTextFromConfigured(name)), name);
    }
    EXPECT_EQ(platform::Utf8FromProductText(L""), "");
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(platform::Utf8FromProductText(std::wstring(L"A") + wchar_t(0xD800) + L"B"), "A\xEF\xBF\xBD"
                                                                                          "B");
}

// A configured name that is valid UTF-8 is decoded as UTF-8, including a character outside the
// 16-bit range.
TEST(ProductText, ConfiguredNameIsDecodedAsText) {
    struct Case {
        const char* configured;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"", L""},
        {"Stick", L"Stick"},
        {"Saitek\xC2\xAE X52", L"Saitek\u00AE X52"},
        {"\xC2\xB5Pad \xE2\x84\xA2", L"\u00B5Pad \u2122"},
        {"\xF0\x9F\x8E\xAE Pad", L"\U0001F3AE Pad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(platform::ProductTextFromConfigured(c.configured), c.text);
    }

    // Not UTF-8: one character of the ANSI code page per byte, never a
    // sign-extended byte or a replacement character.
    const platform::ProductText ansi = platform::ProductTextFromConfigured("Saitek\xAE");
    // Seven input bytes give seven wide characters: one per byte, none dropped or merged.
    ASSERT_EQ(ansi.size(), 7u);
    EXPECT_EQ(ansi.substr(0, 6), L"Saitek");
    EXPECT_NE(ansi[6], 0xFFAE);
    EXPECT_NE(ansi[6], 0xFFFD);
}
#endif

} // namespace
