#include "platform/scratch_file.h"

namespace platform {

// glibc makes it unnamed (O_TMPFILE) or with mkstemp's exclusive create.
std::FILE* OpenScratchFile() {
    return std::tmpfile();
}

} // namespace platform
