#pragma once

// What a terminal of a given width shows after the bytes it was sent: plain
// text, line feeds (each also a carriage return, as a terminal's output
// processing makes them), carriage returns, erase to the end of the row
// (ESC [ K) and cursor up (ESC [ n A), with lines wrapping at the width.
// Enough to check what a status line kept below the messages leaves on screen.

#include <string>
#include <vector>

namespace testsupport {

class TerminalScreen {
public:
    explicit TerminalScreen(std::size_t columns) : columns_(columns) {}

    void Feed(const std::string& bytes);

    // Every row from the first, blanks at their ends and empty rows at the
    // end left out, each followed by a line feed.
    std::string Text() const;
    // The row the cursor is on.
    std::string CursorRow() const;
    std::size_t Row() const { return row_; }
    std::size_t Column() const { return column_; }

private:
    void Put(const std::string& cell);

    std::size_t columns_;
    std::vector<std::vector<std::string>> rows_{1};
    std::size_t row_ = 0;
    std::size_t column_ = 0;
    bool pendingWrap_ = false;
};

} // namespace testsupport
