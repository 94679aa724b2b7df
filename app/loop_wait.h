#pragma once

// How the control loop waits between two passes: for as long as nothing it
// acts on can change. It ticks (pauses 1 ms, as a polling loop does) while a
// centring run moves a trim each millisecond (not while it is held at zero: a
// snapshot that moves the value wakes the loop), while a watched controller
// cannot announce its changes or has one still to show, and when the system
// will not wait. Otherwise it waits for the signals of all watched controllers
// at once or WakeControlLoop (the quit, a connection change), no longer than
// a held button's next repeat (with the 1 ms timer period held meanwhile);
// while an announcing controller is lost (or one named by a binding has yet
// to be found), at most until its next search.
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

    bool timerPeriodHeld_ = false;
    bool waitFailed_ = false;
};
