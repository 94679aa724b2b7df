// The whole program inside this test, with the fake controller service in
// place of the system's and the stand-in simulator on a pipe of its own
// (named in SimConnect.cfg in the current folder). Under Wine this is the
// Windows program over a real named pipe.
#include "app/app_state.h"
#include "app/console_output.h"
#include "app/joystick.h"
#include "app/startup.h"
#include "app/trim_stepping.h"
#include "tests/e2e/trim_scenario.h"
#include "tests/support/fake_game_controller.h"
#include "tests/support/process.h"
#include "tests/support/standin.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

TEST(InProcessFlow, TrimsTheAircraftUntilTheSimulatorQuits) {
    ResetApplicationState();
    ResetTrimStepping();
    JoystickList = JoystickListRecord{};

    testsupport::StandinProcess standin;
    ASSERT_TRUE(standin.Start(e2e::kStandinArguments));
    ASSERT_TRUE(e2e::PrepareAircraft(standin));
    const std::string pipe = standin.PipeName();
    const std::string prefix = "\\\\.\\pipe\\";
    ASSERT_EQ(pipe.rfind(prefix, 0), 0u);

    testsupport::TempFolder work;
    work.WriteFile("Pitchwork.cfg", e2e::kPitchworkConfig);
    work.WriteFile("SimConnect.cfg",
                   "[SimConnect]\nProtocol=Pipe\nPort=" + pipe.substr(prefix.size()) + "\n");
    const auto previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(work.Path());

    testsupport::FakeGameControllers controllers;
    const std::string name = "Test Stick";
    auto stick = controllers.Add(platform::ProductText(name.begin(), name.end()));

    // A text-mode stream, as standard output is.
    const auto consolePath = work.Path() / "console.txt";
    std::FILE* console = std::fopen(consolePath.string().c_str(), "w");
    ASSERT_NE(console, nullptr);
    ConsoleStream = console;

    int exitCode = -1;
    std::thread program([&] {
        std::string folder = work.Path().string();
        char programName[] = "Pitchwork";
        char* argv[] = {programName, folder.data(), nullptr};
        exitCode = PitchworkMain(2, argv);
    });
    const int standinExit = e2e::RunTrimScenario(
        standin, [&](unsigned index, bool held) { stick->SetButton(index, held ? 0x80 : 0); },
        [&] { return testsupport::ReadFileBytes(consolePath); });
    program.join();

    ConsoleStream = stdout;
    (void)std::fclose(console);
    std::filesystem::current_path(previousFolder);

    EXPECT_EQ(standinExit, 0) << standin.Summary();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(consolePath),
              testsupport::ConsoleText(std::string(e2e::kStartOutput) + e2e::kScenarioOutput));
}

} // namespace
