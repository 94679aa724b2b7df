#pragma once

#include <cstdio>
#include <string_view>

// The one owner of the console: every message of the program goes through
// it. Where the messages go: standard output, or a file a test hands in.
extern std::FILE* ConsoleStream;

// printf to ConsoleStream. Written at once and flushed (the messages begin
// with their line feed, so a buffered one would show only when the next one
// starts) while ConsoleStream is a file or a pipe, or before StartConsole;
// queued to the console's writer thread while it runs for ConsoleStream.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void ConsolePrint(const char* format, ...);

// Text that may hold characters the narrow stream cannot (Windows product
// names): to a console as wide characters, elsewhere as the wide printf makes it.
void ConsolePrintWide(std::wstring_view text);

// When ConsoleStream is an interactive console (platform/console.h), hands
// it to a writer thread of its own (console_writer.h). Nothing otherwise:
// files and pipes get today's bytes, written by the caller.
void StartConsole();

// From then on, with Display on and a console that can redraw in place, a
// status line below the messages: connected or test mode, and the trims.
void ShowConsoleStatus();

// Writes what is queued, takes the status line away and ends the writer
// thread; later messages are written at once again.
void StopConsole();
