#pragma once

#include <cstdio>

namespace platform {

using WindowHandle = void*;

// The window of the console the program runs in; null when there is none.
WindowHandle GetConsoleWindowHandle();

// Asks the console window to close (WM_CLOSE), but only when the program is
// the only process on its console (started by a double click): a console
// shared with the user's shell stays. Does nothing for a null window.
void CloseConsoleWindow(WindowHandle window);

// True when the console closes with the program and the user could answer in
// it: the program is the only process on its console and standard input reads
// from that console. Always false on Linux, where a terminal outlives its
// programs.
bool ConsoleClosesWithProgram();

// True when the stream is an interactive console that a person reads: on
// Windows a real console (not a file, a pipe or NUL), on Linux a terminal
// whose TERM is set and not "dumb".
bool IsInteractiveConsole(std::FILE* stream);

// Lets the console act on the cursor and erase sequences (ESC [ ...) written
// to the stream, as a status line kept below the messages needs; false when
// it cannot (Windows before 10). Windows: virtual terminal processing, on
// until RestoreConsoleSequences; Linux terminals always can.
bool EnableConsoleSequences(std::FILE* stream);
void RestoreConsoleSequences(std::FILE* stream);

// The console's width in columns; 0 when unknown.
int ConsoleColumns(std::FILE* stream);

} // namespace platform
