#pragma once

// A system object that a test makes ready, to stand in for a controller's
// signal: a pipe on Linux (ready until cleared), an auto-reset event on
// Windows (cleared by the wait that it ends, or by Clear).

#include "platform/wait_set.h"

namespace testsupport {

class ReadySignal {
public:
    ReadySignal();
    ~ReadySignal();
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;

    platform::Waitable Signal() const { return {native_}; }
    void Set();
    void Clear();

private:
    std::intptr_t native_ = -1;
#ifndef _WIN32
    int writeEnd_ = -1;
#endif
};

} // namespace testsupport
