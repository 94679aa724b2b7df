#pragma once

// --help and --version, answered alike by every program of Pitchwork.

#include "pitchwork_version.h"

#include <cstdio>
#include <string_view>

// True when the first argument is --help or --version; its text is printed
// then, and the program ends with 0. Any other first argument keeps its meaning.
inline bool AnswerConventionalOption(int argc, char** argv, const char* program, const char* usage) {
    if (argc < 2 || argv[1] == nullptr) {
        return false;
    }
    const std::string_view first = argv[1];
    if (first == "--help") {
        (void)std::fputs(usage, stdout);
        return true;
    }
    if (first == "--version") {
        (void)std::printf("%s %s\n", program, PITCHWORK_VERSION);
        return true;
    }
    return false;
}
