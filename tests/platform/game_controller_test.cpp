#include "platform/game_controller.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(GameControllerService, InstalledFactoryReplacesTheSystemServiceUntilRemoved) {
    int made = 0;
    auto previous =
        platform::SetGameControllerServiceFactory([&made](std::unique_ptr<platform::GameControllerService>*) {
            ++made;
            return platform::kDiErrDeviceNotRegistered;
        });
    EXPECT_FALSE(previous);

    std::unique_ptr<platform::GameControllerService> service;
    EXPECT_EQ(platform::CreateGameControllerService(&service), platform::kDiErrDeviceNotRegistered);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(service);

    EXPECT_TRUE(platform::SetGameControllerServiceFactory(std::move(previous)));
    EXPECT_EQ(platform::CreateGameControllerService(&service), platform::kDiOk);
    EXPECT_TRUE(service);
    EXPECT_EQ(made, 1);
}

#ifdef _WIN32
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
    ASSERT_EQ(ansi.size(), 7u);
    EXPECT_EQ(ansi.substr(0, 6), L"Saitek");
    EXPECT_NE(ansi[6], 0xFFAE);
    EXPECT_NE(ansi[6], 0xFFFD);
}
#endif

} // namespace
