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

} // namespace
