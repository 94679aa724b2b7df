// pitchwork-buttons [folder]: names the attached game controllers as
// Pitchwork.cfg wants them and shows which buttons and hats are held, as
// binding values and with what they do under the folder's Pitchwork.cfg
// (the current folder's without an argument), until Ctrl+C.

#include "app/conventional_options.h"
#include "platform/console_text.h"
#include "tools/buttons/button_finder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (AnswerConventionalOption(
            argc, argv, "pitchwork-buttons",
            "Usage: pitchwork-buttons [FOLDER]\n"
            "\n"
            "Lists the game controllers by the names Pitchwork.cfg takes and shows the\n"
            "buttons and hats held, as binding values ready to paste and with what they\n"
            "do under FOLDER's Pitchwork.cfg (default: the current folder), until Ctrl+C.\n"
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
        [] { return true; }, buttonfinder::ReadFinderSettings(argc > 1 && argv[1] != nullptr ? argv[1] : ""));
}
