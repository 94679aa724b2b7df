/*
 * Turns binding values into lists of BoundInput and builds the global Bindings table that maps
 * inputs to trim actions. Each binding line goes through ParseBinding: ParseBindingValue reads the
 * value with Cursor and ReadInput, then the inputs are merged into Bindings. The first accepted
 * line empties that table, so the defaults stop counting. kActionNames is indexed by the
 * TrimAction value, so its order must follow the enum. BindingValueText writes an input back in
 * the form the parser accepts.
 */
#include "app/bindings.h"

#include "app/app_state.h"

#include <iterator>

BindingTable Bindings = DefaultBindings();

// Appended after every refusal message that ParseBindingValue returns.
const char kBindingForms[] =
    "write button N or hat N up, down, left or right (N counted from 0), each optionally followed by "
    "on \"PRODUCT NAME\" for another controller, several separated by commas, or nothing to leave the action "
    "unbound";

namespace {

struct ActionNames {
    const char* key;
    const char* words;
};

// Indexed by the TrimAction value cast to size_t, so entries follow the enum's order; ElevatorUp,
// value 3, reads {"Elevator trim up", "elevator trim up"}.
constexpr ActionNames kActionNames[kTrimActionCount] = {
    {"Rudder trim down", "rudder trim down"},           {"Rudder trim up", "rudder trim up"},
    {"Elevator trim down", "elevator trim down"},       {"Elevator trim up", "elevator trim up"},
    {"Aileron trim down", "aileron trim down"},         {"Aileron trim up", "aileron trim up"},
    {"Centre rudder trim", "centre the rudder trim"},   {"Centre elevator trim", "centre the elevator trim"},
    {"Centre aileron trim", "centre the aileron trim"},
};

// A word's position equals its HatDirection value: "right" at index 1 becomes HatDirection::Right.
// BindingValueText indexes this same array to turn a direction back into its word.
constexpr const char* kDirectionWords[] = {"up", "right", "down", "left"};

// Input numbers above this cannot be any controller's.
constexpr std::uint32_t kLargestNumber = 99999;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Walks forward over a string_view it does not own, so the viewed text must outlive the cursor;
// Peek answers '\0' past the end rather than reading out of range.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    void SkipBlanks() {
        while (at_ < text_.size() && IsBlank(text_[at_])) {
            ++at_;
        }
    }
    bool AtEnd() const { return at_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
    void Advance() { ++at_; }

    // A run of letters, in lower case; empty when none starts here.
    std::string Word() {
        std::string word;
        while (at_ < text_.size() &&
               ((text_[at_] >= 'a' && text_[at_] <= 'z') || (text_[at_] >= 'A' && text_[at_] <= 'Z'))) {
            // Only ASCII letters extend the word, and they are lowered, so "Button", "HAT" and
            // "Up" match the lower-case keywords.
            word += Lower(text_[at_++]);
        }
        return word;
    }

    bool Number(std::uint32_t* number) {
        std::uint32_t value = 0;
        std::size_t digits = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(text_[at_++] - '0');
            // Checked after every digit, so the value never gets past 99999*10+9 and cannot
            // overflow; "123456" fails at its sixth digit. Leading zeros are accepted: "007" reads
            // 7.
            if (value > kLargestNumber) {
                return false;
            }
            ++digits;
        }
        *number = value;
        // With no digits, *number is set to 0 and the answer is false.
        return digits > 0;
    }

    // The text up to the next double quote, which is passed; false when none follows.
    bool Quoted(std::string* text) {
        // There is no escape character: the name ends at the first double quote, so a product name
        // cannot contain one.
        const std::size_t close = text_.find('"', at_);
        if (close == std::string_view::npos) {
            return false;
        }
        text->assign(text_.substr(at_, close - at_));
        at_ = close + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// One input; false when it cannot be read.
bool ReadInput(Cursor& cursor, const std::string& lineOneName, BoundInput* input) {
    // The accepted order is a kind word, a number, a direction for hats only, then an optional on
    // "NAME" clause.
    cursor.SkipBlanks();
    const std::string kind = cursor.Word();
    if (kind == "button") {
        input->kind = InputKind::Button;
    } else if (kind == "hat") {
        input->kind = InputKind::Hat;
    } else {
        return false;
    }
    cursor.SkipBlanks();
    if (!cursor.Number(&input->number)) {
        return false;
    }
    if (input->kind == InputKind::Hat) {
        cursor.SkipBlanks();
        const std::string direction = cursor.Word();
        bool known = false;
        for (std::size_t i = 0; i < std::size(kDirectionWords); ++i) {
            if (direction == kDirectionWords[i]) {
                input->direction = static_cast<HatDirection>(i);
                known = true;
            }
        }
        if (!known) {
            return false;
        }
    }
    cursor.SkipBlanks();
    // Only a letter o can start the clause. Any other character is left for the caller, which
    // accepts only the end of the value or a comma, so "button 3 x" is refused there.
    if (cursor.Peek() == 'o' || cursor.Peek() == 'O') {
        if (cursor.Word() != "on") {
            return false;
        }
        cursor.SkipBlanks();
        if (cursor.Peek() != '"') {
            return false;
        }
        cursor.Advance();
        std::string name;
        if (!cursor.Quoted(&name)) {
            return false;
        }
        input->controller = name == lineOneName ? std::string() : name;
        cursor.SkipBlanks();
    }
    return true;
}

} // namespace

const char* ActionKey(TrimAction action) {
    return kActionNames[static_cast<std::size_t>(action)].key;
}

const char* ActionWords(TrimAction action) {
    return kActionNames[static_cast<std::size_t>(action)].words;
}

BindingTable DefaultBindings() {
    BindingTable table;
    constexpr std::uint32_t kButtons[kTrimActionCount] = {0, 1, 2, 3, 4, 5, 8, 9, 10};
    for (std::size_t action = 0; action < kTrimActionCount; ++action) {
        BoundInput input;
        input.number = kButtons[action];
        table.bindings.push_back({static_cast<TrimAction>(action), input});
    }
    return table;
}

void ResetBindings() {
    Bindings = DefaultBindings();
}

std::string ParseBindingValue(std::string_view value, const std::string& lineOneName,
                              std::vector<BoundInput>* inputs) {
    inputs->clear();
    Cursor cursor(value);
    cursor.SkipBlanks();
    // A blank value answers no problem with an empty list, so the action ends unbound.
    if (cursor.AtEnd()) {
        return {};
    }
    for (;;) {
        BoundInput input;
        if (!ReadInput(cursor, lineOneName, &input)) {
            // On any failure the list is emptied, so callers never see a partial one.
            inputs->clear();
            return "cannot read \"" + std::string(value) + "\"; " + kBindingForms;
        }
        inputs->push_back(std::move(input));
        // ReadInput skipped the blanks after the input, so "button 1 , button 2" reaches the
        // comma. A trailing comma fails in the next ReadInput, which finds no kind word.
        if (cursor.AtEnd()) {
            return {};
        }
        if (cursor.Peek() != ',') {
            inputs->clear();
            return "cannot read \"" + std::string(value) + "\"; " + kBindingForms;
        }
        cursor.Advance();
    }
}

std::string ParseBinding(TrimAction action, std::string_view value, int line, std::string& /*echo*/) {
    std::vector<BoundInput> inputs;
    std::string problem = ParseBindingValue(value, JoystickName, &inputs);
    if (!problem.empty()) {
        return problem;
    }
    // A refused value returns before this point, so a file whose binding lines are all refused
    // keeps the default table.
    if (!Bindings.fromFile) {
        Bindings = BindingTable{};
        Bindings.fromFile = true;
    }
    for (BoundInput& input : inputs) {
        input.line = line;
        bool already = false;
        // The search covers every action. The same input given again for this action is skipped;
        // bound to another action, it is refused, while inputs earlier in this same value stay
        // added.
        for (const Binding& binding : Bindings.bindings) {
            if (!binding.input.SameInput(input)) {
                continue;
            }
            if (binding.action != action) {
                return BindingValueText(input) + " is already bound to " + ActionKey(binding.action) +
                       " on line " + std::to_string(binding.input.line) +
                       "; one input can hold only one action";
            }
            already = true;
        }
        if (!already) {
            Bindings.bindings.push_back({action, std::move(input)});
        }
    }
    return {};
}

std::string BindingValueText(const BoundInput& input) {
    // Hat 0 Right on "X" gives hat 0 right on "X"; parsing that text again yields the same input,
    // apart from its line.
    std::string text = input.kind == InputKind::Button ? "button " : "hat ";
    text += std::to_string(input.number);
    if (input.kind == InputKind::Hat) {
        text += ' ';
        text += kDirectionWords[static_cast<std::size_t>(input.direction)];
    }
    if (!input.controller.empty()) {
        text += " on \"" + input.controller + "\"";
    }
    return text;
}
