#pragma once

// The optional settings that may follow the eleven positional lines of
// Pitchwork.cfg: one "Key=value" per line, in any order, looked up in one
// table. Adding a setting is one entry in that table and one parser.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Takes the value of its key's line (blanks around it removed). Answers an
// empty text when the value was taken; otherwise what is wrong with it,
// naming the forms that are accepted. echo starts as the value as written and
// may be replaced by the value as understood.
using ExtraSettingParser = std::string (*)(std::string_view value, int line, std::string& echo);

struct ExtraSetting {
    const char* key;   // as the README writes it
    const char* alias; // another spelling of the same key, or null
    ExtraSettingParser parse;
};

// The first line that the positional reader never reads.
inline constexpr int kFirstExtraLine = 12;

// Reads every line of text from kFirstExtraLine on. Empty lines and lines
// that start with ';' or '#' are skipped; a known key is echoed as
// "Key --> value"; an unknown one is echoed as ignored. The first line that
// cannot be taken is reported as "Pitchwork.cfg line N: ..." and ends the
// reading with false. A line ends at a line feed; a carriage return before it
// is no part of the line, and a last line without a line feed is read whole.
bool ReadExtraSettings(std::string_view text);

// As ReadExtraSettings, over the whole of the stream's file from its start.
bool ReadExtraSettingsFromStream(std::FILE* stream);

// "Pitchwork.cfg line N: what\n" on the console.
void PrintLineError(int line, const std::string& what);

// The key of a line as the table compares it: without blanks around it, runs
// of blanks inside as one blank, in lower case.
std::string NormalizedKey(std::string_view key);
