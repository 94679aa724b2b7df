#include "platform/console_text.h"

#include <windows.h>

namespace platform {

void UseUtf8Console() {
    // Without a console (output to a pipe or a file) there is nothing to switch.
    (void)SetConsoleOutputCP(CP_UTF8);
}

} // namespace platform
