/*
 * Tests ReadIniString and ReadIniSectionLength on SimConnect.cfg text written to a fresh temporary
 * folder for each read. The cases cover how sections and keys are matched, how values are trimmed
 * and unquoted, and how a value is cut to the caller's buffer. They also cover what a missing file
 * or one above kSettingsFileCap yields. Every miss reads as an empty string or a length of 0.
 */
#include "platform/ini_file.h"
#include "platform/settings_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The capacity counts the terminating NUL, as ValuesAreCutToTheBuffer shows.
std::string Read(const std::string& text, const char* section, const char* key,
                 std::uint32_t capacity = 2048) {
    testsupport::TempFolder folder;
    const auto path = folder.WriteFile("SimConnect.cfg", text);
    return platform::ReadIniString(path.string(), section, key, capacity);
}

TEST(IniFile, FindsValuesByTheWindowsRules) {
    struct Case {
        const char* label;
        const char* text;
        const char* section;
        const char* key;
        const char* expected;
    };
    // Names compare without case, blanks around names and values are trimmed, and one matching
    // pair of quotes is stripped. The first of duplicate keys wins, and any miss gives "".
    const Case cases[] = {
        {"plain", "[S]\nk=v\n", "S", "k", "v"},
        {"names ignore case", "[SimConnect]\nPORT=1\n", "simconnect", "Port", "1"},
        {"blanks around names and values", "  [S]  \n  k \t=  a b  \n", "S", "k", "a b"},
        {"double quotes around a value", "[S]\nk=\"a b\"\n", "S", "k", "a b"},
        {"single quotes around a value", "[S]\nk='x'\n", "S", "k", "x"},
        {"unmatched quotes stay", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        {"everything after the first equals sign", "[S]\nk=a=b\n", "S", "k", "a=b"},
        {"CR LF line ends", "[S]\r\nk=v\r\nj=w\r\n", "S", "j", "w"},
        {"no line end at the end", "[S]\nk=v", "S", "k", "v"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
        {"the first of two keys", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        {"missing key", "[S]\nk=v\n", "S", "j", ""},
        {"missing section", "[S]\nk=v\n", "T", "k", ""},
        {"key of another section", "[T]\nk=t\n[S]\nj=s\n", "S", "k", ""},
        {"section ends at the next one", "[S]\nj=s\n[T]\nk=t\n", "S", "k", ""},
        {"a key before any section", "k=v\n[S]\n", "S", "k", ""},
        {"a comment line is no key", "[S]\n;k=v\n", "S", "k", ""},
        {"a line without an equals sign has no value", "[S]\nk\n", "S", "k", ""},
        {"an empty value", "[S]\nk=\n", "S", "k", ""},
        {"section names are compared whole", "[SimConnect.1]\nk=v\n", "SimConnect", "k", ""},
        {"blank lines inside a section", "[S]\n\n\nk=v\n", "S", "k", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.text, c.section, c.key), c.expected) << c.label;
    }
}

// A capacity of n keeps n − 1 characters: 2048 gives 2047 x's and 5 gives "xxxx". A 2047-character
// value fits whole.
TEST(IniFile, ValuesAreCutToTheBuffer) {
    const std::string value(3000, 'x');
    const std::string text = "[S]\nk=" + value + "\n";
    EXPECT_EQ(Read(text, "S", "k", 2048), value.substr(0, 2047));
    EXPECT_EQ(Read(text, "S", "k", 5), "xxxx");
    EXPECT_EQ(Read("[S]\nk=" + value.substr(0, 2047) + "\n", "S", "k", 2048), value.substr(0, 2047));
}

TEST(IniFile, MissingFileGivesTheDefault) {
    testsupport::TempFolder folder;
    const std::string path = (folder.Path() / "absent.cfg").string();
    EXPECT_EQ(platform::ReadIniString(path, "S", "k", 2048), "");
    EXPECT_EQ(platform::ReadIniSectionLength(path, "S", 30), 0u);
}

#ifndef _WIN32
// Settings files are small: one above the cap is not read at all, however
// its start looks; one at the cap is.
TEST(IniFile, AFileAboveTheCapIsNotRead) {
    const std::string start = "[S]\nk=v\n";
    // Sizes at the cap and one above; padding with ';' makes the extra bytes a comment, so only
    // the size decides the result.
    for (const std::uint64_t size : {platform::kSettingsFileCap, platform::kSettingsFileCap + 1}) {
        testsupport::TempFolder folder;
        const auto path = folder.WriteFile("SimConnect.cfg", start + std::string(size - start.size(), ';'));
        const platform::IniFile file(path.string());
        EXPECT_EQ(file.String("S", "k", 2048), size > platform::kSettingsFileCap ? "" : "v") << size;
    }
}
#endif

// The length counts each key=value line of the section, trimmed, plus one NUL each: "a=b" and "c"
// give 4 + 2 = 6. A line that overflows the 30-character buffer yields 28. Blank and comment lines
// count nothing.
TEST(IniFile, SectionLengthCountsItsLines) {
    struct Case {
        const char* text;
        const char* section;
        std::uint32_t expected; // with a 30-character buffer
    };
    const Case cases[] = {
        {"[S]\nk=v\n", "S", 4},        // "k=v" and its NUL
        {"[S]\n a = b \nc\n", "s", 6}, // "a=b", "c"
        {"[S]\n", "S", 0},
        {"[S]\n\n;note\n[T]\nk=v\n", "S", 0},
        {"[S]\nkey=a-value-that-overflows-the-buffer\n", "S", 28},
        {"[T]\nk=v\n", "S", 0},
    };
    for (const Case& c : cases) {
        testsupport::TempFolder folder;
        const auto path = folder.WriteFile("SimConnect.cfg", c.text);
        EXPECT_EQ(platform::ReadIniSectionLength(path.string(), c.section, 30), c.expected) << c.text;
    }
}

} // namespace
