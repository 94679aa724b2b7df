#pragma once

#include <string>
#include <string_view>

// The status line's text from the shared state: connected or test mode, the
// elevator trim in degrees with its share of the limit on its side, rudder
// and aileron trim in percent of travel. Kept under 80 columns.
std::string StatusLineText();

// The Display setting's parser for the table of settings after line 11: on
// or off, in any letter case.
std::string ParseDisplay(std::string_view value, int line, std::string& echo);
