// The opt-out of timer throttling, with the system's SetProcessInformation
// replaced through the look-up.
#include "platform/timer_throttling.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// One recorded call. The state structure is copied so it can be checked after the call has
// returned.
struct Call {
    HANDLE process;
    PROCESS_INFORMATION_CLASS informationClass;
    PROCESS_POWER_THROTTLING_STATE state;
    DWORD size;
};

// Calls and Answer are shared by the replacement function and the tests. SetUp resets both so each
// test starts with no calls and a success answer.
std::vector<Call> Calls;
BOOL Answer = TRUE;

BOOL WINAPI RecordingSetProcessInformation(HANDLE process, PROCESS_INFORMATION_CLASS informationClass,
                                           LPVOID information, DWORD size) {
    Call call{process, informationClass, {}, size};
    // The state is copied only when the size matches, so a wrong size leaves it zeroed and fails
    // the size check in the test.
    if (information != nullptr && size == sizeof call.state) {
        std::memcpy(&call.state, information, size);
    }
    Calls.push_back(call);
    return Answer;
}

// Look-up that hands out the recorder for SetProcessInformation and null for every other name.
// Absent answers null for every name, like a system that lacks the call.
void* Recording(const char* name) {
    return std::strcmp(name, "SetProcessInformation") == 0
               ? reinterpret_cast<void*>(&RecordingSetProcessInformation)
               : nullptr;
}

void* Absent(const char*) {
    return nullptr;
}

class TimerThrottling : public testing::Test {
protected:
    void SetUp() override {
        Calls.clear();
        Answer = TRUE;
    }
    // Clearing the look-up after each test keeps the recorder from being reached by later code.
    void TearDown() override { platform::SetSystemProcedureLookup(nullptr); }
};

// Three requests cause one system call: the first answer is remembered and returned again.
TEST_F(TimerThrottling, AsksOnceToKeepTheTimerResolution) {
    platform::SetSystemProcedureLookup(&Recording);
    EXPECT_TRUE(platform::KeepTimerResolutionWhenHidden());
    EXPECT_TRUE(platform::KeepTimerResolutionWhenHidden());
    EXPECT_TRUE(platform::KeepTimerResolutionWhenHidden());

    ASSERT_EQ(Calls.size(), 1u);
    const Call& call = Calls[0];
    EXPECT_EQ(call.process, GetCurrentProcess());
    EXPECT_EQ(call.informationClass, ProcessPowerThrottling);
    ASSERT_EQ(call.size, sizeof(PROCESS_POWER_THROTTLING_STATE));
    EXPECT_EQ(call.state.Version, static_cast<ULONG>(PROCESS_POWER_THROTTLING_CURRENT_VERSION));
    // Controlled and off: the timer resolution is never ignored; execution
    // speed stays the system's choice.
    EXPECT_EQ(call.state.ControlMask, static_cast<ULONG>(PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION));
    EXPECT_EQ(call.state.StateMask, 0u);
}

TEST_F(TimerThrottling, ARefusalIsNotAskedAgain) {
    platform::SetSystemProcedureLookup(&Recording);
    Answer = FALSE; // a system before Windows 11 does not know the flag
    EXPECT_FALSE(platform::KeepTimerResolutionWhenHidden());
    EXPECT_FALSE(platform::KeepTimerResolutionWhenHidden());
    // A refusal is remembered just as a success is, so the second request makes no call.
    EXPECT_EQ(Calls.size(), 1u);
}

// When the procedure is missing, nothing is remembered. After the look-up changes, the next
// request asks and succeeds, and that is the only recorded call.
TEST_F(TimerThrottling, ASystemWithoutTheCallIsNotAsked) {
    platform::SetSystemProcedureLookup(&Absent);
    EXPECT_FALSE(platform::KeepTimerResolutionWhenHidden());
    platform::SetSystemProcedureLookup(&Recording);
    EXPECT_TRUE(platform::KeepTimerResolutionWhenHidden());
    EXPECT_EQ(Calls.size(), 1u);
}

} // namespace
