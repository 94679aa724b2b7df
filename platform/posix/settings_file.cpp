/*
 * Reads a whole settings file into memory, refusing anything but a regular file and anything
 * larger than kSettingsFileCap, whether that size shows up front or is reached while reading.
 */
#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::optional<std::string> ReadSettingsFile(const std::string& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    // The type is checked on the opened descriptor, so a FIFO or device is closed without a single
    // read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kSettingsFileCap) {
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            if (bytes.size() > kSettingsFileCap) { // grew while being read
                close(fd);
                return std::nullopt;
            }
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return bytes;
}

} // namespace platform
