#pragma once

// A program run in a pseudo-terminal of a given width (Linux), as a user runs
// it in a terminal window: its standard input, output and error are the
// terminal. Everything it writes is collected, escape sequences included.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class PtyProcess {
public:
    PtyProcess() = default;
    // Kills the program if it still runs and reaps it.
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& arguments, int columns);
    // Every byte the program wrote so far.
    std::string Output() const;
    // True with the exit code when it ended within timeoutMs; the output is
    // then complete.
    bool Wait(std::uint32_t timeoutMs, int* exitCode);
    void Kill();

private:
    void Read();

    int master_ = -1;
    int pid_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string output_;
};

} // namespace testsupport
