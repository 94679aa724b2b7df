// pitchwork-buttons: names the attached game controllers as Pitchwork.cfg
// wants them and shows which buttons are held, until Ctrl+C.

#include "platform/console_text.h"
#include "tools/buttons/button_finder.h"

#include <cstdio>
#include <string>

int main() {
    platform::UseUtf8Console();
    return buttonfinder::RunButtonFinder(
        [](const std::string& text) {
            // Output that cannot be written is nothing the finder could report.
            (void)std::fwrite(text.data(), 1, text.size(), stdout);
            (void)std::fflush(stdout);
        },
        [] { return true; });
}
