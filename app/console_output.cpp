#include "app/console_output.h"

#include <cstdarg>

std::FILE* ConsoleStream = stdout;

void ConsolePrint(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // A console that cannot be written to is nothing the program could report.
    (void)std::vfprintf(ConsoleStream, format, args);
    va_end(args);
    (void)std::fflush(ConsoleStream);
}
