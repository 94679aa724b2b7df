/*
 * Reads a whole stream back into a string, rewinding first.
 */
#include "platform/scratch_file.h"

namespace platform {

std::string ReadFromStart(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    // A read error ends the loop just as the end of the file does.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    return text;
}

} // namespace platform
