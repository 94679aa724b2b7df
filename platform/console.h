#pragma once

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

} // namespace platform
