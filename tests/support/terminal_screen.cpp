/*
 * Models a terminal screen as rows of cells, each cell holding the bytes of one character, with a
 * cursor at row_ and column_. Feed walks the bytes, handling line feeds, carriage returns and two
 * escape sequences itself and writing every other character through Put. Text and CursorRow render
 * rows with trailing blanks removed. pendingWrap_ keeps the cursor on the last column once it is
 * filled, so moving to the next row happens only when another cell is written.
 */
#include "tests/support/terminal_screen.h"

namespace testsupport {

namespace {

// Cells never written (left empty by resize) render as a space so later cells keep their column,
// and the trailing spaces are then trimmed.
std::string RowText(const std::vector<std::string>& row) {
    std::string text;
    for (const std::string& cell : row) {
        text += cell.empty() ? " " : cell;
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

} // namespace

void TerminalScreen::Put(const std::string& cell) {
    // With 3 columns, "abcd" puts a, b and c on row 0 and leaves the cursor on column 2 with the
    // wrap pending; only "d" moves it to row 1, column 0.
    if (pendingWrap_) {
        pendingWrap_ = false;
        ++row_;
        column_ = 0;
    }
    if (rows_.size() <= row_) {
        rows_.resize(row_ + 1);
    }
    auto& row = rows_[row_];
    if (row.size() <= column_) {
        row.resize(column_ + 1);
    }
    row[column_] = cell;
    if (column_ + 1 == columns_) {
        pendingWrap_ = true;
    } else {
        ++column_;
    }
}

void TerminalScreen::Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            ++row_;
            column_ = 0;
            pendingWrap_ = false;
            if (rows_.size() <= row_) {
                rows_.resize(row_ + 1);
            }
        } else if (c == '\r') {
            column_ = 0;
            pendingWrap_ = false;
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            // Digits after ESC [ build the count; a sequence cut off at the end of the input stops
            // the feed, and a final letter other than K or A is skipped together with the
            // sequence.
            std::size_t end = i + 2;
            std::size_t count = 0;
            bool number = false;
            while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
                count = count * 10 + static_cast<std::size_t>(bytes[end] - '0');
                number = true;
                ++end;
            }
            if (end == bytes.size()) {
                break;
            }
            if (bytes[end] == 'K') {
                auto& row = rows_[row_];
                if (row.size() > column_) {
                    row.resize(column_);
                }
            } else if (bytes[end] == 'A') {
                // Without a number the cursor moves one row up; a larger count stops at row 0,
                // e.g. ESC [ 5 A from row 2 lands on row 0.
                const std::size_t up = number ? count : 1;
                row_ = up > row_ ? 0 : row_ - up;
                pendingWrap_ = false;
            }
            i = end;
        } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && column_ > 0 && !pendingWrap_) {
            rows_[row_][column_ - 1] += c; // the rest of a UTF-8 sequence
        } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && pendingWrap_) {
            rows_[row_][column_] += c;
        } else {
            Put(std::string(1, c));
        }
    }
}

std::string TerminalScreen::Text() const {
    std::size_t last = rows_.size();
    // Trailing rows that render empty are dropped, so a screen with nothing written gives an empty
    // string.
    while (last > 0 && RowText(rows_[last - 1]).empty()) {
        --last;
    }
    std::string text;
    for (std::size_t i = 0; i < last; ++i) {
        text += RowText(rows_[i]) + "\n";
    }
    return text;
}

std::string TerminalScreen::CursorRow() const {
    return row_ < rows_.size() ? RowText(rows_[row_]) : std::string();
}

} // namespace testsupport
