#pragma once

// A private read/write file for text the program keeps only while it runs (a
// reader's echo, say). Binary mode, empty, gone when closed or when the process
// ends. Null when none can be made.
//
// Not std::tmpfile: Windows' C runtime makes that file in the root of the
// current drive, which a user may not write to, and names it in a way that two
// processes started together can share.

#include <cstdio>
#include <string>

namespace platform {

std::FILE* OpenScratchFile();

// Everything in the stream from its start (rewound first), as stored.
std::string ReadFromStart(std::FILE* file);

} // namespace platform
