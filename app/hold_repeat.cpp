/*
 * Parses the three hold repeat settings into shared globals and schedules the repeat steps of one
 * axis while a single direction is held. Changed copies the settings at each press, so a changed
 * setting applies from the next press. Due hands out the step that is due and advances the
 * schedule, and DueIn tells the loop how long it may wait.
 */
#include "app/hold_repeat.h"

#include "app/app_state.h"

#include "platform/clock.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::uint32_t kMinSpacingMs = 1000 / kMaxHoldRepeatRate;
// An hour: longer is surely a slip of the keyboard.
constexpr std::int32_t kMaxHoldMs = 3600000;

// A whole number from low to high, nothing before or after it.
bool ReadWholeNumber(std::string_view value, std::int32_t low, std::int32_t high, std::int32_t& number) {
    std::int32_t read = 0;
    const char* const end = value.data() + value.size();
    // from_chars refuses a leading '+' or blanks, stop != end refuses trailing text such as
    // "50ms", and number is written only when every check passes.
    const auto [stop, error] = std::from_chars(value.data(), end, read);
    if (value.empty() || error != std::errc() || stop != end || read < low || read > high) {
        return false;
    }
    number = read;
    return true;
}

std::string ParseMilliseconds(std::string_view value, std::string& echo, std::int32_t& setting,
                              const char* what) {
    if (!ReadWholeNumber(value, 0, kMaxHoldMs, setting)) {
        return std::string(what) + " takes a whole number of milliseconds from 0 to " +
               std::to_string(kMaxHoldMs) + ", not \"" + std::string(value) + "\"";
    }
    echo = std::to_string(setting);
    return {};
}

} // namespace

std::string ParseHoldRepeatDelay(std::string_view value, int, std::string& echo) {
    return ParseMilliseconds(value, echo, HoldRepeatDelay, "Hold repeat delay (0: off)");
}

std::string ParseHoldRepeatFastAfter(std::string_view value, int, std::string& echo) {
    return ParseMilliseconds(value, echo, HoldRepeatFastAfter, "Hold repeat fast after");
}

std::string ParseHoldRepeatRate(std::string_view value, int, std::string& echo) {
    if (!ReadWholeNumber(value, 1, kMaxHoldRepeatRate, HoldRepeatRate)) {
        return "Hold repeat rate takes a whole number of steps per second from 1 to " +
               std::to_string(kMaxHoldRepeatRate) + ", not \"" + std::string(value) + "\"";
    }
    echo = std::to_string(HoldRepeatRate);
    return {};
}

void HoldRepeat::Changed(std::uint8_t buttons, std::uint32_t now) {
    // The whole byte must be exactly 0x01 or 0x02, so holding both directions, or any other bit
    // being set, ends the hold.
    holding_ = HoldRepeatDelay > 0 && (buttons == 0x01 || buttons == 0x02);
    if (!holding_) {
        return;
    }
    up_ = buttons == 0x02;
    pressed_ = now;
    lastStep_ = 0;
    next_ = 0;
    delay_ = static_cast<std::uint32_t>(HoldRepeatDelay);
    rate_ = static_cast<std::uint32_t>(std::clamp(HoldRepeatRate, 1, kMaxHoldRepeatRate));
    fastAfter_ = static_cast<std::uint32_t>(std::max(HoldRepeatFastAfter, 0));
}

std::uint32_t HoldRepeat::Offset(std::uint32_t n) const {
    // This is the ceiling of n*1000/rate after the delay. With delay 500 and rate 3, repeats 1, 2
    // and 3 fall at 834, 1167 and 1500, so the average rate holds. The result is capped below
    // 0xFFFFFFFF.
    const std::uint64_t spread = (static_cast<std::uint64_t>(n) * 1000u + rate_ - 1) / rate_;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(delay_ + spread, 0xFFFFFFFEu));
}

std::uint32_t HoldRepeat::NextDue() const {
    // Repeat 0 is the delay itself, and lastStep_ 0 stands for the press, so the minimum spacing
    // also holds after the press.
    return std::max(Offset(next_), lastStep_ + kMinSpacingMs);
}

std::optional<HoldRepeat::Step> HoldRepeat::Due(std::uint32_t now) {
    if (!holding_) {
        return std::nullopt;
    }
    // The subtraction is unsigned, so the difference stays right when the millisecond clock wraps.
    const std::uint32_t held = now - pressed_;
    if (held < NextDue()) {
        return std::nullopt;
    }
    lastStep_ = held;
    // Repeats missed by a late pass are dropped, not made up for.
    do {
        ++next_;
    } while (Offset(next_) <= held && Offset(next_) < 0xFFFFFFFEu);
    return Step{up_, held >= fastAfter_};
}

std::uint32_t HoldRepeat::DueIn(std::uint32_t now) const {
    if (!holding_) {
        return platform::kWaitForever;
    }
    const std::uint32_t held = now - pressed_;
    const std::uint32_t due = NextDue();
    return held >= due ? 0 : due - held;
}
