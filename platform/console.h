#pragma once

namespace platform {

using WindowHandle = void*;

// The window of the console the program runs in; null when there is none.
WindowHandle GetConsoleWindowHandle();

// Asks the console window to close (WM_CLOSE). Does nothing for a null window.
void CloseConsoleWindow(WindowHandle window);

} // namespace platform
