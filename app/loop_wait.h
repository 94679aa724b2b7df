#pragma once

// Failed waits in a row after which the loop polls for the rest of the run.
// The retries after the first failures span about a second, so a shortage
// that passes (no memory for a moment) does not cost polling for good.
inline constexpr unsigned kWaitFailuresBeforePolling = 10;

// How the control loop waits between two passes: for as long as nothing it
// acts on can change. It ticks (pauses 1 ms, as a polling loop does) while a
// centring run moves a trim each millisecond (not while it is held at zero: a
// snapshot that moves the value wakes the loop), while a watched controller
// cannot announce its changes or has one still to show, and for a pass whose
// wait failed. Otherwise it waits for the signals of all watched controllers
// at once or WakeControlLoop (the quit, a connection change), no longer than
// a held button's next repeat (with the 1 ms timer period held meanwhile);
// while a controller is lost (or one named by a binding has yet to be found),
// whatever it can announce, at most until its next search.
class LoopWaiter {
public:
    LoopWaiter() = default;
    // Lets go of the timer period if the loop still holds it.
    ~LoopWaiter();
    LoopWaiter(const LoopWaiter&) = delete;
    LoopWaiter& operator=(const LoopWaiter&) = delete;

    // After each pass. The 1 ms timer period is held from the first tick to
    // the first wait after it.
    void Wait();

private:
    void HoldTimerPeriod(bool hold);

    // Whether this pass may wait: not for a while after a failed wait (the
    // pause doubles with each failure in a row), never after too many.
    bool MayWait();

    bool timerPeriodHeld_ = false;
    unsigned waitFailures_ = 0; // in a row
    unsigned passesBeforeRetry_ = 0;
};
