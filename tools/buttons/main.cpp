// pitchwork-buttons: names the attached game controllers as Pitchwork.cfg
// wants them and shows which buttons are held, until Ctrl+C.

#include "app/conventional_options.h"
#include "platform/console_text.h"
#include "tools/buttons/button_finder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (AnswerConventionalOption(argc, argv, "pitchwork-buttons",
                                 "Usage: pitchwork-buttons\n"
                                 "\n"
                                 "Lists the game controllers by the names Pitchwork.cfg takes and shows the\n"
                                 "numbers of the buttons held, as Pitchwork counts them, until Ctrl+C.\n"
                                 "\n"
                                 "  --help     show this text\n"
                                 "  --version  show the version\n")) {
        return 0;
    }
    platform::UseUtf8Console();
    return buttonfinder::RunButtonFinder(
        [](const std::string& text) {
            // Output that cannot be written is nothing the finder could report.
            (void)std::fwrite(text.data(), 1, text.size(), stdout);
            (void)std::fflush(stdout);
        },
        [] { return true; });
}
