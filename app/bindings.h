#pragma once

// Which input of which controller holds which trim action. The layout the
// program always had (buttons 0 to 5 and 8 to 10 of the line 1 controller) is
// the default table; binding lines of Pitchwork.cfg replace it as a whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TrimAction : std::uint8_t {
    RudderDown,
    RudderUp,
    ElevatorDown,
    ElevatorUp,
    AileronDown,
    AileronUp,
    CentreRudder,
    CentreElevator,
    CentreAileron,
};
inline constexpr std::size_t kTrimActionCount = 9;

// The key of the action's binding line, e.g. "Elevator trim up".
const char* ActionKey(TrimAction action);
// What the action does, in words, e.g. "elevator trim up".
const char* ActionWords(TrimAction action);

enum class InputKind : std::uint8_t { Button, Hat };
enum class HatDirection : std::uint8_t { Up, Right, Down, Left };

struct BoundInput {
    InputKind kind = InputKind::Button;
    std::uint32_t number = 0; // of the button or hat, from 0
    HatDirection direction = HatDirection::Up;
    // The product name after "on", as written; empty for the line 1
    // controller (also when "on" names it).
    std::string controller;
    int line = 0; // of Pitchwork.cfg; 0 in the default table

    bool SameInput(const BoundInput& other) const {
        return kind == other.kind && number == other.number &&
               (kind == InputKind::Button || direction == other.direction) && controller == other.controller;
    }
};

struct Binding {
    TrimAction action;
    BoundInput input;
};

struct BindingTable {
    std::vector<Binding> bindings;
    bool fromFile = false; // a binding line was read: its bindings alone count
};

// The table in force: the default until Pitchwork.cfg has a binding line.
extern BindingTable Bindings;

BindingTable DefaultBindings();
void ResetBindings();

// Reads a binding value into inputs: a comma-separated list of
// "button N" or "hat N up|down|left|right", each optionally followed by
// on "PRODUCT NAME"; an empty value binds nothing. lineOneName is the
// controller of line 1: naming it is the same as naming none. Answers what is
// wrong, or an empty text.
std::string ParseBindingValue(std::string_view value, const std::string& lineOneName,
                              std::vector<BoundInput>* inputs);

// The parser of one action's binding line (see extra_settings.h): the first
// binding line replaces the default table; an input already bound to another
// action is refused.
std::string ParseBinding(TrimAction action, std::string_view value, int line, std::string& echo);
template <TrimAction Action>
std::string ParseActionBinding(std::string_view value, int line, std::string& echo) {
    return ParseBinding(Action, value, line, echo);
}

// The input as a binding value, ready to paste: "button 21 on \"NAME\"", "hat 0 up".
std::string BindingValueText(const BoundInput& input);

// What the accepted forms are, for the messages that refuse a value.
extern const char kBindingForms[];
