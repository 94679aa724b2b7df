// sim-standin: a SimConnect server that stands in for the simulator.

#include "tools/standin/commands.h"
#include "tools/standin/server.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using standin::Clock;

// Flushes after every line, so a process reading stdout through a pipe sees "ready" and each reply
// as soon as it is printed.
void PrintLine(std::FILE* stream, const std::string& line) {
    const std::string text = line + "\n";
    // Output that cannot be written is nothing the stand-in could report.
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

// Lines from standard input and wake-ups for the main thread. Shared with the
// reading thread, which may outlive main's use of it while blocked in a read.
class Inbox {
public:
    enum class Got { Line, EndOfInput, Woken, Timeout };

    void Push(std::string line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    void EndOfInput() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            endOfInput_ = true;
        }
        changed_.notify_all();
    }
    void Wake() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        changed_.notify_all();
    }
    // Returns a queued line first, then a wake-up, then the end of input. Queued lines are drained
    // before the end is reported. endReported_ makes the end come back only once, so a closed
    // input does not make every later wait return at once. Timeout means only that the deadline
    // passed with none of these pending.
    Got Wait(std::string* line, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ready = changed_.wait_until(
            lock, deadline, [&] { return !lines_.empty() || woken_ || (endOfInput_ && !endReported_); });
        if (!ready) {
            return Got::Timeout;
        }
        if (!lines_.empty()) {
            *line = std::move(lines_.front());
            lines_.pop_front();
            return Got::Line;
        }
        if (woken_) {
            woken_ = false;
            return Got::Woken;
        }
        endReported_ = true;
        return Got::EndOfInput;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool endOfInput_ = false;
    bool endReported_ = false;
    bool woken_ = false;
};

// Strips only trailing CR, space and tab, so a line from a CRLF file parses the same as one from
// an LF file. Leading blanks stay.
std::string Trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    return line;
}

} // namespace

// Exit code 2 covers bad options, a log that cannot be opened and a server that fails to start.
// Otherwise the code is whatever Finish returns, 0 or 1.
int main(int argc, char** argv) {
    standin::Options options;
    std::string error;
    const auto outcome =
        standin::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error);
    if (outcome == standin::ParseOutcome::Help) {
        (void)std::fputs(standin::HelpText().c_str(), stdout);
        return 0;
    }
    if (outcome == standin::ParseOutcome::Error) {
        PrintLine(stderr, "sim-standin: " + error);
        return 2;
    }

    std::FILE* logStream = nullptr;
    // "-" sends the log to stdout, interleaved with the replies. An empty path leaves logStream
    // null, which EventLog takes as "no log".
    if (options.logPath == "-") {
        logStream = stdout;
    } else if (!options.logPath.empty()) {
        logStream = std::fopen(options.logPath.c_str(), "wb");
        if (logStream == nullptr) {
            PrintLine(stderr, "sim-standin: cannot write the log " + options.logPath);
            return 2;
        }
    }
    // Stays 2 unless the server starts and Finish replaces it.
    int exitCode = 2;
    {
        // The server lives in this inner scope so that its destructor, which calls Finish, runs
        // before the log file is closed below.
        standin::Server server(options, logStream);
        if (!server.Start(&error)) {
            PrintLine(stderr, "sim-standin: " + error);
        } else {
            auto inbox = std::make_shared<Inbox>();
            // An end requested on another thread, such as a quit or exit from the script, wakes
            // the main loop out of its inbox wait, so the end is noticed at once.
            server.OnEndRequested([inbox] { inbox->Wake(); });
            for (const auto& line : server.ListenerLines()) {
                PrintLine(stdout, line);
            }
            // Printed after the listener lines, so a driving process can read the addresses first
            // and then know that connections are accepted.
            PrintLine(stdout, "ready");

            std::thread script;
            // Starts true when there is no script, so the end-of-input check below does not wait
            // for a script that never runs.
            bool scriptDone = true;
            std::mutex scriptMutex;
            if (!options.script.empty()) {
                scriptDone = false;
                // The script runs on its own thread so that the main thread keeps reading standard
                // input while a wait or waitfor blocks. The script stops before its next command
                // once an end has been requested.
                script = std::thread([&] {
                    for (const auto& line : standin::SplitScript(options.script)) {
                        if (server.EndRequested() != standin::EndMode::None) {
                            break;
                        }
                        standin::Command command;
                        std::string problem;
                        std::string output;
                        standin::ParseCommand(line, &command, &problem); // checked with the options
                        if (!server.Execute(command, &problem, &output)) {
                            PrintLine(stderr, "sim-standin: script: " + Trimmed(line) + ": " + problem);
                        }
                    }
                    {
                        std::lock_guard<std::mutex> lock(scriptMutex);
                        scriptDone = true;
                    }
                    // Wakes the main loop so it rereads scriptDone. Without this, a finished
                    // script would only be noticed at the next input line or at the deadline.
                    inbox->Wake();
                });
            }
            if (options.readStdin) {
                // Detached because getline may block forever. The captured shared_ptr keeps the
                // Inbox alive for this thread after main has returned.
                std::thread([inbox] {
                    std::string line;
                    while (std::getline(std::cin, line)) {
                        inbox->Push(line);
                    }
                    inbox->EndOfInput();
                }).detach();
            }

            // Without --quit-after-ms the deadline is time_point::max, so Wait returns only for a
            // line, a wake-up or the end of input.
            const auto deadline = options.quitAfter
                                      ? Clock::now() + std::chrono::milliseconds(options.quitAfterMs)
                                      : Clock::time_point::max();
            // Without stdin reading there is never an end of input. The flag starts true, but the
            // end check below also requires readStdin.
            bool inputEnded = !options.readStdin;
            while (server.EndRequested() == standin::EndMode::None) {
                std::string line;
                const auto got = inbox->Wait(&line, deadline);
                // A timeout can only mean that the quit-after deadline has passed.
                if (got == Inbox::Got::Timeout) {
                    server.RequestEnd(standin::EndMode::Quit);
                } else if (got == Inbox::Got::EndOfInput) {
                    inputEnded = true;
                } else if (got == Inbox::Got::Line) {
                    line = Trimmed(line);
                    standin::Command command;
                    std::string problem;
                    std::string output;
                    // A parse error and a command the server refuses both print "error:". A blank
                    // line or comment that succeeds prints nothing at all.
                    if (!standin::ParseCommand(line, &command, &problem) ||
                        !server.Execute(command, &problem, &output)) {
                        PrintLine(stdout, "error: " + problem);
                    } else if (command.kind != standin::CommandKind::None) {
                        (void)std::fputs(output.c_str(), stdout);
                        PrintLine(stdout, "ok: " + line);
                    }
                }
                bool scriptFinished = false;
                {
                    std::lock_guard<std::mutex> lock(scriptMutex);
                    scriptFinished = scriptDone;
                }
                // With --no-stdin only the script, --quit-after-ms or a command ends the run.
                if (options.readStdin && inputEnded && scriptFinished) {
                    server.RequestEnd(standin::EndMode::Quit);
                }
            }
            // Finish stops the tally and so ends any wait the script thread is blocked in. That
            // lets the join below return.
            exitCode = server.Finish();
            if (script.joinable()) {
                script.join();
            }
            // Printed only after Finish has logged the summary and joined every session.
            PrintLine(stdout, server.SummaryLine());
        }
    }
    // stdout is never closed here, even when it served as the log.
    if (logStream != nullptr && logStream != stdout) {
        (void)std::fclose(logStream);
    }
    return exitCode;
}
