#pragma once

namespace platform {

// Lets UTF-8 text written to standard output show as such in the console
// (Windows switches the console's output code page; Linux has nothing to do).
void UseUtf8Console();

} // namespace platform
