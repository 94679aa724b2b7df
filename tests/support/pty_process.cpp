/*
 * Runs a program on the slave side of a new pseudo-terminal and collects its output from the
 * master side. Start opens and sizes the master, then forks a child that makes the slave its
 * controlling terminal and standard streams. It then starts a reader thread that appends what the
 * master yields to output_ under mutex_ until a read fails. Wait reaps the child and joins the
 * reader, so Output is complete afterwards. The destructor kills, waits and joins before it closes
 * the master the reader uses.
 */
#include "tests/support/pty_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

PtyProcess::~PtyProcess() {
    Kill();
    int code = 0;
    (void)Wait(10000, &code);
    if (reader_.joinable()) {
        reader_.join();
    }
    if (master_ >= 0) {
        ::close(master_);
    }
}

bool PtyProcess::Start(const std::string& program, const std::vector<std::string>& arguments, int columns) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Returns false while master_ may still be open; the destructor closes it.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        return false;
    }
    const char* slaveName = ::ptsname(master_);
    if (slaveName == nullptr) {
        return false;
    }
    const std::string slave = slaveName;
    // The row count is fixed at 40; the width is the caller's columns.
    winsize size{};
    size.ws_row = 40;
    size.ws_col = static_cast<unsigned short>(columns);
    (void)::ioctl(master_, TIOCSWINSZ, &size);

    // Everything the child needs is ready before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into words, which stay alive in the child's copy until execve replaces it.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        return false;
    }
    if (pid_ == 0) {
        ::setsid();
        const int terminal = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
        if (terminal < 0) {
            ::_exit(127);
        }
        ::dup2(terminal, 0);
        ::dup2(terminal, 1);
        ::dup2(terminal, 2);
        if (terminal > 2) {
            ::close(terminal);
        }
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    reader_ = std::thread([this] { Read(); });
    return true;
}

void PtyProcess::Read() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
            std::lock_guard<std::mutex> hold(mutex_);
            output_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // Retries a read interrupted by a signal; end of file or any other error ends the thread.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return; // EIO once the program and its terminal are gone
    }
}

std::string PtyProcess::Output() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return output_;
}

// Polls every 5 ms. After reaping, the code is cached, so later calls return at once. A death by
// signal gives 128 plus the signal number, for example 137 for SIGKILL.
bool PtyProcess::Wait(std::uint32_t timeoutMs, int* exitCode) {
    if (pid_ <= 0) {
        return false;
    }
    if (!reaped_) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    *exitCode = exitCode_;
    if (reader_.joinable()) {
        reader_.join();
    }
    return true;
}

void PtyProcess::Kill() {
    // A reaped pid may already belong to another process, so no signal is sent once the child has
    // been reaped.
    if (pid_ > 0 && !reaped_) {
        (void)::kill(pid_, SIGKILL);
    }
}

} // namespace testsupport
