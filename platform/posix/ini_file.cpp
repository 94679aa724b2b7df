#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Regular files only: a FIFO or a device named like the settings file must not
// block or feed the reader forever.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return bytes;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

struct Entry {
    std::string_view name;
    std::optional<std::string_view> value; // none for a line without '='
};

// Calls onEntry for every line of the first section named `section`; lines of
// later sections of the same name are not part of it.
template <typename OnEntry>
void ForEachEntry(std::string_view text, std::string_view section, OnEntry onEntry) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    const std::string_view wanted = Trim(section);
    enum class Where { Before, Inside, After } where = Where::Before;
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A NUL ends a line's text, as it ends a string read on Windows.
        line = Trim(line.substr(0, line.find('\0')));
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                if (where == Where::Inside) {
                    return;
                }
                if (where == Where::Before && SameName(line.substr(1, close - 1), wanted)) {
                    where = Where::Inside;
                }
                continue;
            }
        }
        if (where != Where::Inside) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            onEntry(Entry{line, std::nullopt});
        } else {
            onEntry(Entry{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))});
        }
    }
}

} // namespace

std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key,
                          std::uint32_t capacity) {
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text || capacity == 0) {
        return {};
    }
    const std::string_view wanted = Trim(key);
    std::optional<std::string_view> found;
    bool seen = false;
    ForEachEntry(*text, section, [&](const Entry& entry) {
        if (!seen && SameName(entry.name, wanted)) {
            seen = true;
            found = entry.value;
        }
    });
    if (!found) {
        return {};
    }
    std::string_view value = *found;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value.substr(0, capacity - 1));
}

std::uint32_t ReadIniSectionLength(const std::string& path, const std::string& section,
                                   std::uint32_t capacity) {
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text || capacity < 2) {
        return 0;
    }
    std::uint64_t length = 0;
    ForEachEntry(*text, section, [&](const Entry& entry) {
        if (entry.name.empty()) {
            return;
        }
        length += entry.name.size() + 1;
        if (entry.value) {
            length += entry.value->size() + 1;
        }
    });
    return length > capacity - 2 ? capacity - 2 : static_cast<std::uint32_t>(length);
}

} // namespace platform
