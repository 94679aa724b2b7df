/*
 * Runs a program as a child process with its standard input and output on pipes, while its
 * standard error goes to the test's own. Start spawns the child and then a reader thread
 * (ReadOutput), which appends everything the child prints to output_ under mutex_ and signals
 * changed_. ReadLine, WaitForLine and ReadRest take text from that buffer, and each of them gives
 * up at a deadline. Wait reaps the child once and keeps its exit code in exited_ and exitCode_.
 * The destructor closes input, waits, kills if needed, then joins the reader before closing our
 * end of the output.
 */
#include "tests/support/child_process.h"

#include "tests/support/process.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// With its input closed a child may end by itself (and tidy up) before it is killed.
constexpr std::uint32_t kGraceMs = 5000;

// An absolute point in time, so a loop of several waits shares one limit instead of restarting it
// each time.
Clock::time_point Deadline(std::uint32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

} // namespace

#ifdef _WIN32

// Null handles mean not started; every method tests process or input before using it.
struct ChildProcess::Native {
    HANDLE process = nullptr;
    HANDLE input = nullptr;  // our end of the child's standard input
    HANDLE output = nullptr; // our end of the child's standard output
};

namespace {

// Handles are made inheritable only for the one CreateProcess, one start at
// a time, so no child inherits the pipe of another and keeps it open.
std::mutex startMutex;

} // namespace

// CreateProcess takes one command-line string, so each piece is quoted and joined with spaces.
// Both pipes are made non-inheritable, and only the child's two ends are marked inheritable, under
// startMutex.
bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
    std::string commandLine = Quote(program);
    for (const auto& argument : arguments) {
        commandLine += " " + Quote(argument);
    }
    std::lock_guard<std::mutex> lock(startMutex);
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    // CreatePipe yields (read end, write end): the child reads childInput while we write
    // native_->input, and the reverse for output.
    if (!CreatePipe(&childInput, &native_->input, nullptr, 0)) {
        return false;
    }
    if (!CreatePipe(&native_->output, &childOutput, nullptr, 0)) {
        CloseHandle(childInput);
        return false;
    }
    SetHandleInformation(childInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(childOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE childError = nullptr;
    // A duplicate of our standard error, made inheritable, so the child writes its errors where
    // the test does; if duplication fails childError stays null, which the close below allows for.
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &childError, 0,
                    TRUE, DUPLICATE_SAME_ACCESS);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childError;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
    // Our copies of the child's ends are closed whether or not the start worked; an open copy of
    // the output's write end would keep ReadFile from ever reporting the end of output.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (childError != nullptr) {
        CloseHandle(childError);
    }
    if (!started) {
        return false;
    }
    CloseHandle(info.hThread);
    native_->process = info.hProcess;
    // The reader starts only after native_ is filled and captures this, so the destructor must
    // join it before the object goes away.
    reader_ = std::thread([this] { ReadOutput(); });
    return true;
}

// Runs on reader_. ReadFile fails or returns zero bytes once every write end of the output pipe is
// closed, which ends the loop; outputEnded_ then wakes every waiter.
void ChildProcess::ReadOutput() {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(native_->output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, got);
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

// Fails after CloseInput, or when fewer bytes than the line and its feed were written.
bool ChildProcess::SendLine(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    return native_->input != nullptr &&
           WriteFile(native_->input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Closing our write end gives the child end of file on its input; resetting to null keeps a second
// call harmless.
void ChildProcess::CloseInput() {
    if (native_->input != nullptr) {
        CloseHandle(native_->input);
        native_->input = nullptr;
    }
}

// The exit code is cached, so later calls answer at once with the same code; timeoutMs of 0 only
// checks.
bool ChildProcess::Wait(std::uint32_t timeoutMs, int* exitCode) {
    if (native_->process == nullptr) {
        return false;
    }
    if (!exited_) {
        if (WaitForSingleObject(native_->process, timeoutMs) != WAIT_OBJECT_0) {
            return false;
        }
        DWORD code = 0;
        GetExitCodeProcess(native_->process, &code);
        exitCode_ = static_cast<int>(code);
        exited_ = true;
    }
    if (exitCode != nullptr) {
        *exitCode = exitCode_;
    }
    return true;
}

void ChildProcess::Kill() {
    if (native_->process != nullptr && !exited_) {
        // 137 matches what the POSIX Wait reports for SIGKILL (128 + 9). Kill does not wait; Wait
        // must follow.
        TerminateProcess(native_->process, 137);
    }
}

bool ChildProcess::Running() const {
    return native_->process != nullptr && !exited_ &&
           WaitForSingleObject(native_->process, 0) == WAIT_TIMEOUT;
}

// Input is closed first so a child that reads until end of file can finish within kGraceMs before
// any kill. The output handle is closed only after the join, since the reader uses it.
ChildProcess::~ChildProcess() {
    CloseInput();
    if (native_->process != nullptr) {
        if (!Wait(kGraceMs, nullptr)) {
            Kill();
            Wait(10000, nullptr);
        }
        CloseHandle(native_->process);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (native_->output != nullptr) {
        CloseHandle(native_->output);
    }
}

#else

struct ChildProcess::Native {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
    // A child that ends before reading all we send must not end the test.
    (void)std::signal(SIGPIPE, SIG_IGN);
    int inputPipe[2];
    int outputPipe[2];
    // O_CLOEXEC keeps these ends out of any other program spawned meanwhile; the copies made at
    // descriptors 0 and 1 in the child do not carry the flag, so they survive exec.
    if (pipe2(inputPipe, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(outputPipe, O_CLOEXEC) != 0) {
        close(inputPipe[0]);
        close(inputPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
    // posix_spawn wants char* const[]; the strings outlive the call, and the array ends with a
    // null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The path is used as given, with no PATH search; standard error has no file action, so the
    // child inherits ours.
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // As on Windows, the parent drops the child's ends so end of file can reach each side.
    close(inputPipe[0]);
    close(outputPipe[1]);
    if (result != 0) {
        close(inputPipe[1]);
        close(outputPipe[0]);
        return false;
    }
    native_->pid = pid;
    native_->input = inputPipe[1];
    native_->output = outputPipe[0];
    reader_ = std::thread([this] { ReadOutput(); });
    return true;
}

// read returns 0 at end of file once every write end is closed; EINTR is retried, and any other
// error ends reading like end of file.
void ChildProcess::ReadOutput() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(native_->output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

// write may take only part of the text, so the loop continues from done; with SIGPIPE ignored,
// writing to a child that closed its input fails here with false.
bool ChildProcess::SendLine(const std::string& line) {
    if (native_->input < 0) {
        return false;
    }
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(native_->input, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void ChildProcess::CloseInput() {
    if (native_->input >= 0) {
        close(native_->input);
        native_->input = -1;
    }
}

// Polls waitpid without blocking every 5 ms until the deadline. A normal exit gives its status; a
// signal gives 128 plus its number, so SIGKILL gives 137. A waitpid error fails at once.
bool ChildProcess::Wait(std::uint32_t timeoutMs, int* exitCode) {
    if (native_->pid < 0) {
        return false;
    }
    const auto deadline = Deadline(timeoutMs);
    while (!exited_) {
        int status = 0;
        const pid_t done = waitpid(native_->pid, &status, WNOHANG);
        if (done == native_->pid) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            exited_ = true;
            break;
        }
        if (done < 0 || Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (exitCode != nullptr) {
        *exitCode = exitCode_;
    }
    return true;
}

void ChildProcess::Kill() {
    if (native_->pid > 0 && !exited_) {
        // SIGKILL cannot be caught; the child is reaped only by a later Wait.
        kill(native_->pid, SIGKILL);
    }
}

bool ChildProcess::Running() const {
    // kill with signal 0 only tests that the pid exists, so an ended child that Wait has not
    // reaped still counts as running.
    return native_->pid > 0 && !exited_ && kill(native_->pid, 0) == 0;
}

// Same order as on Windows: close input, grace wait, kill, reap, join the reader, then close the
// output end.
ChildProcess::~ChildProcess() {
    CloseInput();
    if (native_->pid > 0) {
        if (!Wait(kGraceMs, nullptr)) {
            Kill();
            Wait(10000, nullptr);
        }
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (native_->output >= 0) {
        close(native_->output);
    }
}

#endif

// native_ is always allocated, so the per-platform methods dereference it without checks.
ChildProcess::ChildProcess() : native_(std::make_unique<Native>()) {}

// Waits until a newline is buffered or the output ended. For "ok\r\nnext" the line is "ok" and
// "next" stays. A last line without a newline yields false and stays for ReadRest or UnreadOutput.
bool ChildProcess::ReadLine(std::string* line, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool whole = changed_.wait_until(
        lock, Deadline(timeoutMs), [&] { return output_.find('\n') != std::string::npos || outputEnded_; });
    const std::size_t end = output_.find('\n');
    if (!whole || end == std::string::npos) {
        return false;
    }
    *line = output_.substr(0, end);
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    output_.erase(0, end + 1);
    return true;
}

// The time left is recomputed each round, so the whole call stays within timeoutMs: with 1000 ms
// and 300 spent, ReadLine gets 700. Lines are compared without their line end, and non-matching
// ones are appended to *before, which is not cleared first.
bool ChildProcess::WaitForLine(const std::string& text, std::uint32_t timeoutMs,
                               std::vector<std::string>* before) {
    const auto deadline = Deadline(timeoutMs);
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !ReadLine(&line, static_cast<std::uint32_t>(left))) {
            return false;
        }
        if (line == text) {
            return true;
        }
        if (before != nullptr) {
            before->push_back(line);
        }
    }
}

// Returns what is buffered even if the output has not ended by the deadline; the swap empties
// output_, so later reads never see this text again.
std::string ChildProcess::ReadRest(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, Deadline(timeoutMs), [&] { return outputEnded_; });
    std::string rest;
    rest.swap(output_);
    return rest;
}

// A copy; output_ keeps the text for later reads.
std::string ChildProcess::UnreadOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

} // namespace testsupport
