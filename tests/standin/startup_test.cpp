// What keeps the stand-in from starting, and what does not.
#include "tests/support/child_process.h"
#include "tests/support/process.h"
#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::ChildProcess;
using testsupport::SiblingProgram;
using testsupport::StandinProcess;
using testsupport::UniquePipeName;

constexpr std::uint32_t kTimeoutMs = 30000;

// Starts the sibling sim-standin program with these arguments and waits for its exit; when the
// start or the wait fails it returns -1, so a program that is missing or hangs never matches an
// expected exit code.
int RunToEnd(const std::vector<std::string>& arguments) {
    ChildProcess process;
    int code = -1;
    if (!process.Start(SiblingProgram("sim-standin"), arguments) || !process.Wait(kTimeoutMs, &code)) {
        return -1;
    }
    return code;
}

TEST(Startup, RefusesBadCommandLinesWithExitCode2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--tcp4", "65536"},
        {"--tcp6"},
        {"--period-ms", "0"},
        {"--up-limit", "ten"},
        {"--script", "simstart; frobnicate"},
        {"--script", "fault undersize 4"},
        {"--script", "fault oversize 41088"},
        {"--script", "fault size 3"},
        {"--script", "fault size"},
        {"--script", "fault cut 24"},
        {"--script", "fault header 16"},
        {"--script", "fault cut 0"},
        {"--script", "flood 0"},
        {"--script", "flood 10000001"},
    };
    for (const auto& arguments : cases) {
        // The last argument is different in every case, so it names the failing case.
        SCOPED_TRACE(arguments.back());
        EXPECT_EQ(RunToEnd(arguments), 2);
    }
}

// A second server on a pipe that is served already must not take it over.
TEST(Startup, APipeServedByAnotherStandinIsRefused) {
    StandinProcess first;
    ASSERT_TRUE(first.Start({"--no-tcp4", "--no-tcp6"}));
    EXPECT_EQ(RunToEnd({"--pipe", first.PipeName(), "--no-tcp4", "--no-tcp6", "--no-stdin"}), 2);
    EXPECT_EQ(first.Finish(), 0);
}

// A server that died leaves its pipe (on Linux its socket file) behind; the next one takes it.
TEST(Startup, APipeLeftByADeadServerIsTakenOver) {
    const std::string pipe = UniquePipeName();
    const std::vector<std::string> arguments = {"--pipe", pipe, "--no-tcp4", "--no-tcp6"};
    {
        ChildProcess killed;
        ASSERT_TRUE(killed.Start(SiblingProgram("sim-standin"), arguments));
        // Waiting for "ready" makes sure the pipe exists before the kill, so something is left
        // behind for the next server.
        ASSERT_TRUE(killed.WaitForLine("ready", kTimeoutMs));
        killed.Kill();
        // The killed process's exit code does not matter, only that it has exited.
        ASSERT_TRUE(killed.Wait(kTimeoutMs, nullptr));
    }
    ChildProcess next;
    ASSERT_TRUE(next.Start(SiblingProgram("sim-standin"), arguments));
    EXPECT_TRUE(next.WaitForLine("ready", kTimeoutMs));
    // After CloseInput the process must exit by itself with 0 within the timeout.
    next.CloseInput();
    int code = -1;
    ASSERT_TRUE(next.Wait(kTimeoutMs, &code));
    EXPECT_EQ(code, 0);
}

} // namespace
