#include "app/hold_repeat.h"

#include "app/app_state.h"

#include "platform/clock.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kMinSpacingMs = 1000 / kMaxHoldRepeatRate;

} // namespace

void HoldRepeat::Changed(std::uint8_t buttons, std::uint32_t now) {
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
    const std::uint64_t spread = (static_cast<std::uint64_t>(n) * 1000u + rate_ - 1) / rate_;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(delay_ + spread, 0xFFFFFFFEu));
}

std::optional<HoldRepeat::Step> HoldRepeat::Due(std::uint32_t now) {
    if (!holding_) {
        return std::nullopt;
    }
    const std::uint32_t held = now - pressed_;
    const std::uint32_t due = std::max(Offset(next_), lastStep_ + kMinSpacingMs);
    if (held < due) {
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
    const std::uint32_t due = std::max(Offset(next_), lastStep_ + kMinSpacingMs);
    return held >= due ? 0 : due - held;
}
