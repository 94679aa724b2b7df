/*
 * Creates a native object that a test makes ready or unready, handed out by Signal as a
 * platform::Waitable. On Windows it is an event; elsewhere it is the read end of a pipe.
 */
#include "tests/support/ready_signal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace testsupport {

#ifdef _WIN32
ReadySignal::ReadySignal() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        throw std::runtime_error("cannot create an event");
    }
    native_ = reinterpret_cast<std::intptr_t>(event);
}

ReadySignal::~ReadySignal() {
    CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void ReadySignal::Set() {
    SetEvent(reinterpret_cast<HANDLE>(native_));
}

void ReadySignal::Clear() {
    ResetEvent(reinterpret_cast<HANDLE>(native_));
}
#else
ReadySignal::ReadySignal() {
    int ends[2];
    // Nonblocking, so the draining read in Clear stops once the pipe is empty instead of blocking.
    // Set then fails rather than blocks if the pipe is full.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create a pipe");
    }
    native_ = ends[0];
    writeEnd_ = ends[1];
}

ReadySignal::~ReadySignal() {
    close(static_cast<int>(native_));
    close(writeEnd_);
}

void ReadySignal::Set() {
    if (write(writeEnd_, "x", 1) != 1) {
        throw std::runtime_error("cannot write to the pipe");
    }
}

void ReadySignal::Clear() {
    char buffer[64];
    while (read(static_cast<int>(native_), buffer, sizeof buffer) > 0) {
    }
}
#endif

} // namespace testsupport
