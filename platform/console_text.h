#pragma once

// Text that the console's code page may not hold, such as product names with
// a trademark sign.

#include <cstdio>
#include <string_view>

namespace platform {

// When the stream is a console, writes the text to it as wide characters
// (after flushing what the stream holds) and answers true. A file, a pipe or
// any stream on Linux, where text is UTF-8 bytes already, answers false and
// gets nothing: the caller writes it through the stream as usual.
bool WriteToConsoleWindow(std::FILE* stream, std::wstring_view text);

// Lets UTF-8 text written to standard output show as such in the console
// (Windows switches the console's output code page; Linux has nothing to do).
void UseUtf8Console();

} // namespace platform
