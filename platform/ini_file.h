#pragma once

// Reads of Windows INI files. Windows: GetPrivateProfileStringA and
// GetPrivateProfileSectionA. Linux: our own reader with the same matching
// rules: section and key names match without regard to case (ASCII); the first
// section of a name and the first key of a name in it count; names and values
// lose their surrounding blanks, and a value wrapped in a pair of matching
// quotes loses them; lines starting with ';' are comments; LF, CR LF and CR
// end lines alike and a UTF-8 byte order mark is skipped. Files are read as
// settings_file.h says (regular files only, with a size cap).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One INI file, read and parsed once however many values are asked of it
// (Windows: the system reads it at each ask, as it always does).
class IniFile {
public:
    explicit IniFile(const std::string& path);

    // The value of `key` in `section`, with the empty text as default and a
    // buffer of `capacity` characters: at most capacity - 1 of them. Empty when
    // the file, the section or the key is missing.
    std::string String(const std::string& section, const std::string& key, std::uint32_t capacity) const;

    // What GetPrivateProfileSectionA answers with a buffer of `capacity`
    // characters: the number of characters it copies (each line of the section
    // with a NUL after it, cut to capacity - 2 when they do not fit); 0 when the
    // file or the section is missing or the section holds no line.
    std::uint32_t SectionLength(const std::string& section, std::uint32_t capacity) const;

private:
    struct Entry {
        std::string name;
        std::optional<std::string> value; // none for a line without '='
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* FindSection(const std::string& section) const;

    std::string path_;              // Windows
    std::vector<Section> sections_; // Linux: in file order
};

// One value or one section length from a file read for that alone.
std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key,
                          std::uint32_t capacity);
std::uint32_t ReadIniSectionLength(const std::string& path, const std::string& section,
                                   std::uint32_t capacity);

} // namespace platform
