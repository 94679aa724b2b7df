/*
 * Writing to a console window always answers false; UTF-8 setup does nothing.
 */
#include "platform/console_text.h"

namespace platform {

bool WriteToConsoleWindow(std::FILE*, std::wstring_view) {
    return false;
}

void UseUtf8Console() {}

} // namespace platform
