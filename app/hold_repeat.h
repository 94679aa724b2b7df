#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The settings' parsers for the table of settings after line 11
// (extra_settings.h): an empty answer when taken, else what is wrong.
std::string ParseHoldRepeatDelay(std::string_view value, int line, std::string& echo);
std::string ParseHoldRepeatRate(std::string_view value, int line, std::string& echo);
std::string ParseHoldRepeatFastAfter(std::string_view value, int line, std::string& echo);

// The repeat of one axis (settings in app_state.h): after HoldRepeatDelay,
// HoldRepeatRate steps a second, with the slow step until the hold has lasted
// HoldRepeatFastAfter and the fast step from then on. A delay of 0 leaves one
// step per press. The repeat, fed with its button byte (bit 0 down, bit 1 up) and
// the millisecond clock.
class HoldRepeat {
public:
    struct Step {
        bool up;
        bool fast;
    };

    // After the stepper stepped for a change of the byte: a byte with exactly
    // one direction held starts a hold at now; any other byte ends it.
    void Changed(std::uint8_t buttons, std::uint32_t now);

    // On a pass without a change: the repeat step due by now, if any. Late
    // passes make one step, not a burst, and no two steps of the axis (the
    // press included) come within 1000 / kMaxHoldRepeatRate milliseconds.
    std::optional<Step> Due(std::uint32_t now);

    // Milliseconds until the next repeat is due (0: overdue), or
    // platform::kWaitForever when nothing is held.
    std::uint32_t DueIn(std::uint32_t now) const;

    void Reset() { holding_ = false; }

private:
    // When repeat number n is due, in milliseconds from the press: the rate
    // kept on average, whatever it divides into.
    std::uint32_t Offset(std::uint32_t n) const;
    // When the next step is due, in milliseconds from the press.
    std::uint32_t NextDue() const;

    bool holding_ = false;
    bool up_ = false;
    std::uint32_t pressed_ = 0;
    std::uint32_t lastStep_ = 0; // from the press
    std::uint32_t next_ = 0;     // number of the next repeat
    std::uint32_t delay_ = 0;
    std::uint32_t rate_ = 1;
    std::uint32_t fastAfter_ = 0;
};
