// The whole program inside this test, with the fake controller service in
// place of the system's and the stand-in simulator on a pipe of its own.
// Under Wine this is the Windows program over a real named pipe.
#include "tests/e2e/in_process_program.h"
#include "tests/e2e/trim_scenario.h"
#include "tests/support/process.h"
#include "tests/support/standin.h"

#include "platform/timer_throttling.h"
#include "simconnect/transport.h"

#include <gtest/gtest.h>

namespace {

TEST(InProcessFlow, TrimsTheAircraftUntilTheSimulatorQuits) {
    testsupport::StandinProcess standin;
    ASSERT_TRUE(standin.Start(e2e::kStandinArguments));
    ASSERT_TRUE(e2e::PrepareAircraft(standin));

    // As on a Windows older than 8, where the throttling opt-out does not exist.
    const platform::SystemProcedureLookup systemLookup =
        platform::SetSystemProcedureLookup([](const char*) -> void* { return nullptr; });
    e2e::InProcessProgram program(standin.PipeName());
    program.Start();
    const int standinExit = e2e::RunTrimScenario(
        standin, [&](unsigned index, bool held) { program.Stick().SetButton(index, held ? 0x80 : 0); },
        [&] { return program.Output(); });

    EXPECT_EQ(standinExit, 0) << standin.Summary();
    EXPECT_EQ(program.Join(), 0);
    // The connection was closed, and its transport's work ended, before the program returned.
    EXPECT_EQ(LiveTransportCount.load(), 0);
    platform::SetSystemProcedureLookup(systemLookup);
    EXPECT_EQ(program.Output(),
              testsupport::ConsoleText(std::string(e2e::kStartOutput) + e2e::kScenarioOutput));
}

// Every action the scenario uses moved: the stick's hat and a throttle's
// buttons beyond the 80-byte state (under Wine: DirectInput's extended state
// and POVs through the fake service).
TEST(InProcessFlow, TrimsWithBindingsOnTwoControllers) {
    testsupport::StandinProcess standin;
    ASSERT_TRUE(standin.Start(e2e::kStandinArguments));
    ASSERT_TRUE(e2e::PrepareAircraft(standin));

    const std::string bindings = "Elevator trim down=button 41 on \"Throttle\"\n"
                                 "Elevator trim up=button 40 on \"Throttle\"\n"
                                 "Rudder trim up=hat 0 right, hat 0 up\n"
                                 "Centre rudder trim=hat 1 down\n";
    e2e::InProcessProgram program(standin.PipeName(), bindings);
    auto throttle = program.Add("Throttle");
    throttle->SetCapabilities({64, 0});
    program.Start();
    const auto play = [&](unsigned index, bool held) {
        switch (index) {
        case 1:
            program.Stick().SetPov(0, held ? 4500 : platform::kPovCentred); // up and right: both rudder up
            break;
        case 2:
        case 3:
            throttle->SetButton(index == 2 ? 41 : 40, held ? 0x80 : 0);
            break;
        case 8:
            program.Stick().SetPov(1, held ? 18000 : platform::kPovCentred);
            break;
        default:
            ADD_FAILURE() << "the scenario presses button " << index;
        }
    };
    const int standinExit = e2e::RunTrimScenario(standin, play, [&] { return program.Output(); });

    EXPECT_EQ(standinExit, 0) << standin.Summary();
    EXPECT_EQ(program.Join(), 0);
    std::string start = e2e::kStartOutput;
    start.insert(start.size() - std::string("Joystick Test Stick detected\n").size(),
                 "Elevator trim down --> button 41 on \"Throttle\"\n"
                 "Elevator trim up --> button 40 on \"Throttle\"\n"
                 "Rudder trim up --> hat 0 right, hat 0 up\n"
                 "Centre rudder trim --> hat 1 down\n"
                 "\n");
    EXPECT_EQ(program.Output(),
              testsupport::ConsoleText(start + "Joystick Throttle detected\n" + e2e::kScenarioOutput));
}

TEST(InProcessFlow, HeldButtonRepeatsUntilReleased) {
    testsupport::StandinProcess standin;
    ASSERT_TRUE(standin.Start(e2e::kStandinArguments));
    ASSERT_TRUE(e2e::PrepareAircraft(standin));

    // Slow steps only: every value written is the one before plus 0.001.
    e2e::InProcessProgram program(
        standin.PipeName(), "Hold repeat delay=300\nHold repeat rate=25\nHold repeat fast after=3600000\n");
    program.Start();
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReceivedCount(standin, "SetInputGroupPriority") == 1; }));
    ASSERT_TRUE(e2e::WaitUntil([&] { return program.Output().find("Up Limit=") != std::string::npos; }));
    const auto elevator = [&] { return e2e::SetDataValues(standin, 1); };
    const auto rudder = [&] { return e2e::SetDataValues(standin, 3); };
    program.Stick().SetButton(3, 0x80); // elevator up, held
    ASSERT_TRUE(e2e::WaitUntil([&] { return elevator().size() >= 6; }));
    program.Stick().SetButton(3, 0);
    // Two rudder presses after the release: no elevator step comes between them.
    for (std::size_t press = 1; press <= 2; ++press) {
        const std::size_t before = elevator().size();
        program.Stick().SetButton(1, 0x80);
        ASSERT_TRUE(e2e::WaitUntil([&] { return rudder().size() == press; }));
        program.Stick().SetButton(1, 0);
        if (press == 2) {
            EXPECT_EQ(elevator().size(), before);
        }
    }
    const std::vector<double> values = elevator();
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(values[i], 0.1 + 0.001 * static_cast<double>(i + 1), 1e-9) << i;
    }
    ASSERT_TRUE(standin.Command("quit"));
    EXPECT_EQ(program.Join(), 0);
}

} // namespace
