#include "app/config_file.h"

#include "app/app_state.h"
#include "app/console_output.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

std::FILE* ConfigStream = nullptr;
char LineBuffer[kLineBufferSize] = {};

namespace {

// Reads the next line into LineBuffer. At the end of the file the buffer keeps
// what the previous line left in it: a short file repeats its last key.
void ReadLine() {
    char* line = std::fgets(LineBuffer, kLineBufferSize, ConfigStream);
    if (line == nullptr) {
        return;
    }
#ifndef _WIN32
    // Windows reads the file in text mode; do what it would with a CR LF end.
    std::size_t length = std::strlen(LineBuffer);
    if (length >= 2 && LineBuffer[length - 2] == '\r' && LineBuffer[length - 1] == '\n') {
        LineBuffer[length - 2] = '\n';
        LineBuffer[length - 1] = '\0';
    }
#endif
}

struct KeyValue {
    const char* key;   // null when the line holds nothing but equals signs
    const char* value; // never null; empty when the line has no equals sign after its key
};

// Splits LineBuffer the way strtok with the delimiter "=" does: leading equals
// signs are skipped, the first one after the key becomes a terminator, and the
// value is everything after it.
KeyValue SplitLine() {
    char* start = LineBuffer;
    while (*start == '=') {
        ++start;
    }
    if (*start == '\0') {
        return {nullptr, start};
    }
    char* end = start;
    while (*end != '\0' && *end != '=') {
        ++end;
    }
    if (*end == '=') {
        *end = '\0';
        return {start, end + 1};
    }
    return {start, end};
}

// The value as written: without its line feed. A line cut at the buffer's
// length, or the last line of a file without a final line feed, keeps every
// character it has.
std::size_t ValueLength(const char* value) {
    std::size_t length = std::strlen(value);
    if (length > 0 && value[length - 1] == '\n') {
        --length;
    }
    return length;
}

// Copies the value into ValueBuffer, cut to the 63 characters it can hold.
void FillValueBuffer(const char* value) {
    std::size_t length = ValueLength(value);
    if (length > kValueBufferSize - 1) {
        length = kValueBufferSize - 1;
    }
    std::memcpy(ValueBuffer.get(), value, length);
    ValueBuffer[length] = '\0';
}

// "nan", "inf" and numbers beyond the float range read as numbers, yet no
// trim can step by them: like text that is no number, they keep the default.
void ScanFloat(float& setting) {
    float parsed = 0.0f;
    if (std::sscanf(ValueBuffer.get(), "%f", &parsed) == 1 && std::isfinite(parsed)) {
        setting = parsed;
    }
}

// As "%d" reads, but a number beyond the 32-bit range saturates instead of
// being undefined.
void ScanInt(std::int32_t& setting) {
    const char* text = ValueBuffer.get();
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text, &end, 10);
    if (end == text) {
        return;
    }
    if (parsed > INT32_MAX) {
        parsed = INT32_MAX;
    } else if (parsed < INT32_MIN) {
        parsed = INT32_MIN;
    }
    setting = static_cast<std::int32_t>(parsed);
}

} // namespace

void ReadConfiguration() {
    float* const floatSettings[] = {&ElevatorSlowStep, &ElevatorFastStep, &RudderSlowStep,
                                    &RudderFastStep,   &AileronSlowStep,  &AileronFastStep};
    struct WindowLine {
        std::int32_t* setting;
        const char* format;
    };
    const WindowLine windowSettings[] = {{&ElevatorFastWindow, "%s  --> %d\n"},
                                         {&RudderFastWindow, "%s    --> %d\n"},
                                         {&AileronFastWindow, "%s   --> %d\n"}};

    for (int line = 1; line <= 11; ++line) {
        ReadLine();
        const KeyValue kv = SplitLine();
        // An empty file has no key text at all: the echo shows an empty key.
        const char* key = kv.key != nullptr ? kv.key : "";

        if (line == 1) {
            JoystickName.assign(kv.value, ValueLength(kv.value));
            ConsolePrint("\n");
            continue;
        }

        FillValueBuffer(kv.value);
        if (line <= 7) {
            float& setting = *floatSettings[line - 2];
            ScanFloat(setting);
            ConsolePrint("%s --> %f\n", key, static_cast<double>(setting));
        } else if (line <= 10) {
            const WindowLine& window = windowSettings[line - 8];
            ScanInt(*window.setting);
            ConsolePrint(window.format, key, *window.setting);
        } else {
            CenteringEnabled = std::strcmp(ValueBuffer.get(), "true") == 0 ? 1 : 0;
            ConsolePrint(CenteringEnabled != 0 ? "%s --> true\n" : "%s --> false\n", key);
        }
    }
    ConsolePrint("\n");
}
