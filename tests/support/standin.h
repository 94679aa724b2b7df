#pragma once

// Runs the stand-in simulator (sim-standin) beside a test: a pipe name of its
// own, free TCP ports, its log in a temporary folder. Start waits for its
// "ready" line; Command sends one command and waits for its answer.
//
//   testsupport::StandinProcess standin;
//   ASSERT_TRUE(standin.Start({"--period-ms", "50"}));
//   ... connect the client to standin.PipeName() or standin.Tcp4Port() ...
//   ASSERT_TRUE(standin.Command("waitfor open"));
//   ASSERT_TRUE(standin.Command("simstart"));
//   EXPECT_EQ(standin.Finish(), 0);            // quit, then the exit code
//   auto entries = standin.Log("in");           // what the client sent
//
// A test that uses it needs `add_dependencies(TEST sim-standin)` in its CMakeLists.txt.

#include "tests/support/child_process.h"
#include "tests/support/json.h"
#include "tests/support/temp_folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class StandinProcess {
public:
    static constexpr std::uint32_t kTimeoutMs = 30000;

    StandinProcess();

    // Starts sim-standin with "--pipe NAME --log FILE" and then arguments
    // (which may switch listeners off or set ports); waits for "ready".
    bool Start(const std::vector<std::string>& arguments = {});

    const std::string& PipeName() const { return pipeName_; } // "\\.\pipe\..."
    std::uint16_t Tcp4Port() const { return tcp4Port_; }      // 0 when not listening
    std::uint16_t Tcp6Port() const { return tcp6Port_; }
    std::string LogPath() const { return logPath_; }

    // Sends one command on standard input; true when it answered "ok: ...".
    // The answer's text ("error: ...") stays in LastAnswer().
    bool Command(const std::string& line, std::uint32_t timeoutMs = kTimeoutMs);
    const std::string& LastAnswer() const { return lastAnswer_; }

    // Sends `ending` ("quit" or "exit"; empty: closes standard input) and
    // waits for the exit. Answers the exit code, -1 when it did not end.
    int Finish(const std::string& ending = "quit", std::uint32_t timeoutMs = kTimeoutMs);
    // The summary line printed at the end (after Finish).
    const std::string& Summary() const { return summary_; }

    // The log so far, one object per line; with a type, only those entries.
    std::vector<Json> Log(const std::string& type = "") const;

    ChildProcess& Process() { return process_; }

private:
    TempFolder folder_;
    ChildProcess process_;
    std::string pipeName_;
    std::string logPath_;
    std::uint16_t tcp4Port_ = 0;
    std::uint16_t tcp6Port_ = 0;
    std::string lastAnswer_;
    std::string summary_;
};

// A pipe name no other test uses: "\\.\pipe\pitchwork-test-PID-N-RANDOM".
std::string UniquePipeName();

} // namespace testsupport
