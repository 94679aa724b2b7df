/*
 * Parses an INI-style settings text into an ordered list of sections, each holding its entries in
 * file order, and answers lookups against that list. The constructor reads the whole file once
 * through ReadSettingsFile; a missing or refused file leaves no sections, so every later lookup
 * answers empty or zero. String and SectionLength both go through FindSection, which compares
 * names case-insensitively after trimming the wanted name.
 */
#include "platform/ini_file.h"

#include <string_view>

#include "platform/settings_file.h"
#include "platform/text.h"

namespace platform {

namespace {

// Only these six ASCII characters count as blank; bytes of 0x80 and above never do, so multibyte
// text at the edges is kept.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Works on a view, so no bytes are copied; an all-blank text trims down to an empty view.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

IniFile::IniFile(const std::string& path) {
    std::optional<std::string> bytes = ReadSettingsFile(path);
    if (!bytes) {
        return;
    }
    std::string_view text = *bytes;
    // The three marker bytes are dropped only at the very start of the file, before any line is
    // split.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        // A CRLF pair yields the line and then an empty line between the CR and the LF, which the
        // empty-line check below skips.
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        // With no line break left, the whole rest is consumed, so this is the last pass of the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A NUL ends a line's text, as it ends a string read on Windows.
        line = Trim(line.substr(0, line.find('\0')));
        if (line.empty() || line.front() == ';') {
            continue;
        }
        // The name runs to the last ']', so "[a]b]" names the section "a]b"; a '[' line with no
        // ']' falls through and is kept as an entry.
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                sections_.push_back({std::string(line.substr(1, close - 1)), {}});
                continue;
            }
        }
        // Entries before the first header have no section to go in and are dropped.
        if (sections_.empty()) {
            continue;
        }
        // Splits at the first '=', so "a = b=c" gives key "a" and value "b=c"; a line with no '='
        // is kept as a name with no value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            sections_.back().entries.push_back({std::string(line), std::nullopt});
        } else {
            sections_.back().entries.push_back(
                {std::string(Trim(line.substr(0, equals))), std::string(Trim(line.substr(equals + 1)))});
        }
    }
}

// Only the first section of a name counts.
const IniFile::Section* IniFile::FindSection(const std::string& section) const {
    const std::string_view wanted = Trim(section);
    for (const Section& candidate : sections_) {
        if (EqualsIgnoringAsciiCase(candidate.name, wanted)) {
            return &candidate;
        }
    }
    return nullptr;
}

// Takes the first entry whose name matches, so a duplicate key later in the section is never
// returned; a key with no '=' or a capacity of 0 answers empty.
std::string IniFile::String(const std::string& section, const std::string& key,
                            std::uint32_t capacity) const {
    const Section* found = FindSection(section);
    if (found == nullptr || capacity == 0) {
        return {};
    }
    const std::string_view wanted = Trim(key);
    for (const Entry& entry : found->entries) {
        if (!EqualsIgnoringAsciiCase(entry.name, wanted)) {
            continue;
        }
        if (!entry.value) {
            return {};
        }
        std::string_view value = *entry.value;
        // One pair of matching quotes around the value is stripped, so "'abc'" gives abc; a value
        // that is a single quote character stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // Keeps room for a terminator as in a C buffer: value "hello" with capacity 4 gives "hel".
        return std::string(value.substr(0, capacity - 1));
    }
    return {};
}

// Counts the bytes of a list with a NUL after each name and after each value, skipping entries
// with an empty name: entries "a=1" and "b" give 2 + 2 + 2 = 6.
std::uint32_t IniFile::SectionLength(const std::string& section, std::uint32_t capacity) const {
    const Section* found = FindSection(section);
    if (found == nullptr || capacity < 2) {
        return 0;
    }
    // Summed in 64 bits so a huge section cannot wrap before the clamp below.
    std::uint64_t length = 0;
    for (const Entry& entry : found->entries) {
        if (entry.name.empty()) {
            continue;
        }
        length += entry.name.size() + 1;
        if (entry.value) {
            length += entry.value->size() + 1;
        }
    }
    // Clamped to capacity - 2, leaving room for a final list terminator; capacity below 2 already
    // answered 0.
    return length > capacity - 2 ? capacity - 2 : static_cast<std::uint32_t>(length);
}

} // namespace platform
