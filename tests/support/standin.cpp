/*
 * Runs sim-standin beside a test through one ChildProcess. The constructor picks a pipe name and a
 * log path inside a temporary folder. Start launches the program with those, waits for its "ready"
 * line and reads the announced TCP ports from the lines before it. Command writes one line and
 * waits for an "ok: " or "error: " answer, and Finish ends the child and keeps its summary line.
 * Log reads back the child's JSON-lines log. Start has to succeed before Command and Finish are
 * useful, since they talk to the same running child.
 */
#include "tests/support/standin.h"

#include "tests/support/process.h"

#include <atomic>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <process.h>
#define PW_GETPID _getpid
#else
#include <unistd.h>
#define PW_GETPID getpid
#endif

namespace testsupport {

// The process id keeps parallel test processes apart, the counter keeps names apart within one
// process, and the random number adds a further part that differs between calls.
std::string UniquePipeName() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return "\\\\.\\pipe\\pitchwork-test-" + std::to_string(PW_GETPID()) + "-" + std::to_string(counter++) +
           "-" + std::to_string(random());
}

// Members are built in declaration order, and folder_ comes before logPath_, so Path() already
// names the new folder here; the log lives in that folder and goes with it.
StandinProcess::StandinProcess()
    : pipeName_(UniquePipeName()), logPath_((folder_.Path() / "standin.log").string()) {}

bool StandinProcess::Start(const std::vector<std::string>& arguments) {
    // The fixed options come first and the caller's follow, e.g. Start({"--period-ms", "50"})
    // passes --pipe NAME --log FILE --period-ms 50.
    std::vector<std::string> all = {"--pipe", pipeName_, "--log", logPath_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!process_.Start(SiblingProgram("sim-standin"), all)) {
        return false;
    }
    std::vector<std::string> lines;
    // The lines collected while waiting are scanned for listener announcements; a port that is
    // never announced keeps its value of 0.
    if (!process_.WaitForLine("ready", kTimeoutMs, &lines)) {
        return false;
    }
    for (const auto& line : lines) {
        const std::string tcp4 = "listening tcp4 127.0.0.1:";
        const std::string tcp6 = "listening tcp6 [::1]:";
        if (line.rfind(tcp4, 0) == 0) {
            tcp4Port_ = static_cast<std::uint16_t>(std::stoul(line.substr(tcp4.size())));
        } else if (line.rfind(tcp6, 0) == 0) {
            tcp6Port_ = static_cast<std::uint16_t>(std::stoul(line.substr(tcp6.size())));
        }
    }
    return true;
}

bool StandinProcess::Command(const std::string& line, std::uint32_t timeoutMs) {
    lastAnswer_.clear();
    if (!process_.SendLine(line)) {
        return false;
    }
    std::string answer;
    // Lines starting with neither "ok: " nor "error: " are skipped, and a ReadLine timeout ends
    // the loop with false; success needs the answer to echo the command exactly, so "simstart"
    // passes only on "ok: simstart".
    while (process_.ReadLine(&answer, timeoutMs)) {
        if (answer.rfind("ok: ", 0) == 0 || answer.rfind("error: ", 0) == 0) {
            lastAnswer_ = answer;
            return answer == "ok: " + line;
        }
    }
    return false;
}

int StandinProcess::Finish(const std::string& ending, std::uint32_t timeoutMs) {
    if (!ending.empty()) {
        process_.SendLine(ending);
    }
    // Closing standard input gives the child end of file, which is the only ending it gets when
    // ending is empty.
    process_.CloseInput();
    int code = -1;
    // A child that does not exit in time is killed and waited for once more, and -1 is returned
    // without looking for a summary.
    if (!process_.Wait(timeoutMs, &code)) {
        process_.Kill();
        process_.Wait(timeoutMs, nullptr);
        return -1;
    }
    const std::string rest = process_.ReadRest(timeoutMs);
    // The last "summary: " in the remaining output is kept, from that prefix up to the first "\r"
    // or "\n"; with none, summary_ keeps its earlier value.
    std::size_t at = rest.rfind("summary: ");
    if (at != std::string::npos) {
        const std::size_t end = rest.find_first_of("\r\n", at);
        summary_ = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return code;
}

std::vector<Json> StandinProcess::Log(const std::string& type) const {
    std::vector<Json> entries;
    std::ifstream in(logPath_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        Json entry;
        // Lines that fail to parse are skipped and an empty type keeps every parsed entry; a log
        // file that cannot be opened gives an empty list.
        if (Json::Parse(line, &entry) && (type.empty() || entry.Str("type") == type)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace testsupport
