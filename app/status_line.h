#pragma once

#include <string>

// The status line's text from the shared state: connected or test mode, the
// elevator trim in degrees with its share of the limit on its side, rudder
// and aileron trim in percent of travel. Kept under 80 columns.
std::string StatusLineText();
