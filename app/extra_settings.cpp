/*
 * Reads the optional Key=value lines of Pitchwork.cfg that follow the positional lines, echoing
 * each one it takes and stopping at the first line it refuses. ReadExtraSettings counts lines from
 * 1, so the numbers it reports match the file. ReadLine looks each key up in kExtraSettings
 * through NormalizedKey, refuses a missing '=' or a key set twice, and hands the value to the
 * entry's parser, whose echo it prints.
 */
#include "app/extra_settings.h"

#include "app/bindings.h"
#include "app/console_output.h"
#include "app/hold_repeat.h"
#include "app/status_line.h"
#include "platform/scratch_file.h"

#include <array>
#include <iterator>
#include <vector>

namespace {

// An entry's position here is its slot in seenOn, and a key shares that slot with its alias, so
// "Centre rudder trim" followed by "Center rudder trim" is refused as set twice.
constexpr ExtraSetting kExtraSettings[] = {
    {"Rudder trim down", nullptr, &ParseActionBinding<TrimAction::RudderDown>},
    {"Rudder trim up", nullptr, &ParseActionBinding<TrimAction::RudderUp>},
    {"Elevator trim down", nullptr, &ParseActionBinding<TrimAction::ElevatorDown>},
    {"Elevator trim up", nullptr, &ParseActionBinding<TrimAction::ElevatorUp>},
    {"Aileron trim down", nullptr, &ParseActionBinding<TrimAction::AileronDown>},
    {"Aileron trim up", nullptr, &ParseActionBinding<TrimAction::AileronUp>},
    {"Centre rudder trim", "Center rudder trim", &ParseActionBinding<TrimAction::CentreRudder>},
    {"Centre elevator trim", "Center elevator trim", &ParseActionBinding<TrimAction::CentreElevator>},
    {"Centre aileron trim", "Center aileron trim", &ParseActionBinding<TrimAction::CentreAileron>},
    {"Hold repeat delay", nullptr, &ParseHoldRepeatDelay},
    {"Hold repeat rate", nullptr, &ParseHoldRepeatRate},
    {"Hold repeat fast after", nullptr, &ParseHoldRepeatFastAfter},
    {"Display", nullptr, &ParseDisplay},
};
constexpr std::size_t kExtraSettingCount = std::size(kExtraSettings);

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Normalises both sides on every call and answers the first entry whose key or alias matches; an
// empty key, as in "=5", matches none.
const ExtraSetting* FindSetting(std::string_view key) {
    const std::string wanted = NormalizedKey(key);
    for (const ExtraSetting& setting : kExtraSettings) {
        if (NormalizedKey(setting.key) == wanted ||
            (setting.alias != nullptr && NormalizedKey(setting.alias) == wanted)) {
            return &setting;
        }
    }
    return nullptr;
}

// Empty lines and comments are passed over without a word.
bool Skipped(std::string_view content) {
    return content.empty() || content.front() == ';' || content.front() == '#';
}

// Takes one line (blanks around it removed); false when it is refused.
bool ReadLine(std::string_view content, int number, std::array<int, kExtraSettingCount>& seenOn) {
    const std::size_t equals = content.find('=');
    // Without '=' the whole line is the key, so a bare unknown word is ignored while a bare known
    // key is refused below.
    const std::string_view key = Trimmed(content.substr(0, equals));
    const ExtraSetting* setting = FindSetting(key);
    if (setting == nullptr) {
        ConsolePrint("%.*s --> ignored, not a setting Pitchwork knows\n", static_cast<int>(key.size()),
                     key.data());
        // An unknown key is no failure: reading goes on.
        return true;
    }
    if (equals == std::string_view::npos) {
        PrintLineError(number, std::string(setting->key) + " needs an = and its value after it");
        return false;
    }
    const auto index = static_cast<std::size_t>(setting - kExtraSettings);
    if (seenOn[index] != 0) {
        PrintLineError(number, std::string(setting->key) + " is already set on line " +
                                   std::to_string(seenOn[index]));
        return false;
    }
    seenOn[index] = number;
    const std::string_view value = Trimmed(content.substr(equals + 1));
    // The parser may replace echo with the value as understood; the printed line still shows the
    // key as it was written.
    std::string echo(value);
    const std::string problem = setting->parse(value, number, echo);
    if (!problem.empty()) {
        PrintLineError(number, problem);
        return false;
    }
    ConsolePrint("%.*s --> %s\n", static_cast<int>(key.size()), key.data(), echo.c_str());
    return true;
}

} // namespace

std::string NormalizedKey(std::string_view key) {
    std::string normal;
    bool blank = false;
    for (char c : Trimmed(key)) {
        if (IsBlank(c)) {
            blank = true;
            continue;
        }
        if (blank) {
            normal += ' ';
            blank = false;
        }
        // Only ASCII letters are lowered; for example " Hold\t Repeat  RATE " becomes "hold repeat
        // rate".
        normal += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return normal;
}

void PrintLineError(int line, const std::string& what) {
    ConsolePrint("Pitchwork.cfg line %d: %s\n", line, what.c_str());
}

bool ReadExtraSettings(std::string_view text) {
    std::array<int, kExtraSettingCount> seenOn{};
    int number = 1;
    bool printed = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // With no line feed left, the last line is taken whole and text becomes empty, which ends
        // the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view content = Trimmed(line);
        // Lines before kFirstExtraLine are only counted. printed is set before ReadLine, so an
        // ignored key also earns the closing blank line.
        if (number >= kFirstExtraLine && !Skipped(content)) {
            printed = true;
            if (!ReadLine(content, number, seenOn)) {
                return false;
            }
        }
        ++number;
    }
    // The block of these settings stands apart from what follows, as the
    // eleven lines do.
    if (printed) {
        ConsolePrint("\n");
    }
    return true;
}

bool ReadExtraSettingsFromStream(std::FILE* stream) {
    return ReadExtraSettings(platform::ReadFromStart(stream));
}
