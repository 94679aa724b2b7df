#pragma once

// A program run beside a test: started without a shell, its standard input
// and output connected to this object, standard error left to the test's.
// Every wait has a time-out, so a test never hangs on a child.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess();
    // Closes the child's input, gives it a few seconds to end, kills it if
    // it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // program is a path (SiblingProgram gives one for a program built beside the test).
    bool Start(const std::string& program, const std::vector<std::string>& arguments);

    // The next line of standard output without its line end (LF or CR LF).
    // False when no whole line came within timeoutMs or the output ended.
    bool ReadLine(std::string* line, std::uint32_t timeoutMs);
    // Reads lines until one equals text; the lines read before it go to *before.
    bool WaitForLine(const std::string& text, std::uint32_t timeoutMs,
                     std::vector<std::string>* before = nullptr);
    // Waits for the end of standard output and answers what was not read yet.
    std::string ReadRest(std::uint32_t timeoutMs);
    // The output not read yet, left in place for the reads above.
    std::string UnreadOutput() const;

    // Writes line and a line feed to the child's standard input.
    bool SendLine(const std::string& line);
    void CloseInput();

    // True with the exit code when the child ended within timeoutMs.
    bool Wait(std::uint32_t timeoutMs, int* exitCode);
    void Kill();
    bool Running() const;

private:
    struct Native;
    void ReadOutput();

    std::unique_ptr<Native> native_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_; // standard output not yet taken by ReadLine
    bool outputEnded_ = false;
    bool exited_ = false;
    int exitCode_ = -1;
};

} // namespace testsupport
