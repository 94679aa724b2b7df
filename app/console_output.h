#pragma once

#include <cstdio>

// Where the program's console messages go: standard output, or a file a test
// hands in.
extern std::FILE* ConsoleStream;

// printf to ConsoleStream, flushed at once: the messages begin with their line
// feed, so a buffered one would show only when the next one starts.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void ConsolePrint(const char* format, ...);
