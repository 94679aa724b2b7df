#pragma once

// What the stand-in has seen so far, for the summary, the exit code and the
// `waitfor` command.

#include "tools/standin/json_line.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace standin {

class Tally {
public:
    void Received(const std::string& name);
    void Violation(const std::string& kind);
    void Skipped(std::uint64_t count);
    void Sent();
    void Connected();
    void Disconnected();

    // Blocks until `what` (open, connect, disconnect, or a message name)
    // reached count, or Stop was called; true in the first case.
    bool WaitFor(const std::string& what, std::uint64_t count);
    // Blocks for ms milliseconds unless Stop is called first; false then.
    bool Sleep(std::uint32_t ms);
    void Stop();
    bool Stopping() const;

    bool AnyViolation() const;
    std::string SummaryLine() const;
    JsonLine SummaryJson() const;

private:
    std::uint64_t CountLocked(const std::string& what) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, std::uint64_t> received_;
    std::map<std::string, std::uint64_t> violations_;
    std::uint64_t skipped_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t connections_ = 0;
    std::uint64_t disconnections_ = 0;
};

} // namespace standin
