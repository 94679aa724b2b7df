#include "app/console_output.h"

#include <cstdarg>

std::FILE* ConsoleStream = stdout;

void ConsolePrint(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(ConsoleStream, format, args);
    va_end(args);
    std::fflush(ConsoleStream);
}
