#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

using WindowHandle = void*;

// The window of the console the program runs in; null when there is none.
WindowHandle GetConsoleWindowHandle();

// Asks the console window to close (WM_CLOSE, posted: the caller does not
// wait for the console host), but only when the program is the only process
// on its console (started by a double click): a console shared with the
// user's shell stays. Does nothing for a null window. The close event that
// the window then raises ends the process with exit code 0 once
// RestoreConsole has run (or after 4 s), where the system's own handler would
// end it at once with 0xC000013A.
void CloseConsoleWindow(WindowHandle window);

// True when the console closes with the program and the user could answer in
// it: the program is the only process on its console and standard input reads
// from that console. Always false on Linux, where a terminal outlives its
// programs.
bool ConsoleClosesWithProgram();

// Start-up. When the program is alone on its console, QuickEdit goes off: a
// click in the window would start a selection, and while one lasts every
// write to the console blocks until Enter or Esc. The user's input mode is
// kept for RestoreConsole. A shared console is the user's and stays as it is.
// True when the mode was changed.
bool PrepareConsole();

// Exit, after the program's own clean-up: gives back the input mode that
// PrepareConsole changed, and lets a close of the window asked for at the
// quit end the process. Safe to call without PrepareConsole, and twice.
void RestoreConsole();

// The console's input mode bits that PrepareConsole touches (the values of
// the Windows console API).
inline constexpr std::uint32_t kConsoleQuickEditMode = 0x0040;
inline constexpr std::uint32_t kConsoleExtendedFlags = 0x0080;

// The input mode that QuickEdit off makes of mode: the extended flags, which
// the console needs to take a change of QuickEdit, and no QuickEdit.
constexpr std::uint32_t WithoutQuickEdit(std::uint32_t mode) {
    return (mode | kConsoleExtendedFlags) & ~kConsoleQuickEditMode;
}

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
