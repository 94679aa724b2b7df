/*
 * Writes console output on a thread of its own. Post and PostWide queue narrow and wide text; Run
 * swaps the whole queue out under lock_ and writes it in WriteRound without holding the lock. The
 * queue is bounded by capacity_ bytes: producers wait on spaced_, and the thread waits on
 * changed_. While a status line is wanted, the thread also wakes every kStatusPeriodMs to redraw
 * it on its own row below the messages. Before new messages it erases that row, and partial_ lets
 * it rewrite an unfinished last line so the text continues where it stopped.
 */
#include "app/console_writer.h"

#include <chrono>
#include <utility>

namespace {

// Columns that bytes take, counting each UTF-8 sequence as one.
std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); "é", bytes C3 A9,
        // counts as one.
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return width;
}

} // namespace

// Run starts as soon as thread_ is built, so every member it reads must already be constructed by
// then.
ConsoleWriter::ConsoleWriter(Output output, std::size_t capacityBytes)
    : output_(std::move(output)), capacity_(capacityBytes), thread_([this] { Run(); }) {}

ConsoleWriter::~ConsoleWriter() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock so Run cannot miss the wake-up; Run writes what is still queued
        // before it returns, and join waits for that.
        ending_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void ConsoleWriter::Post(std::string text) {
    const std::size_t bytes = text.size();
    Push(std::move(text), bytes);
}

void ConsoleWriter::PostWide(std::wstring text) {
    // Wide text counts by storage: 10 characters are 20 bytes with a 2-byte wchar_t and 40 bytes
    // with a 4-byte one.
    const std::size_t bytes = text.size() * sizeof(wchar_t);
    Push(std::move(text), bytes);
}

void ConsoleWriter::Push(Item item, std::size_t bytes) {
    std::unique_lock<std::mutex> hold(lock_);
    // A message larger than the whole queue goes in alone.
    spaced_.wait(hold, [&] { return queuedBytes_ == 0 || queuedBytes_ + bytes <= capacity_; });
    queue_.push_back(std::move(item));
    queuedBytes_ += bytes;
    hold.unlock();
    changed_.notify_one();
}

void ConsoleWriter::ShowStatus(bool show) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Without a status function in the output, nothing is shown whatever show says.
        statusWanted_ = show && output_.status;
    }
    changed_.notify_one();
}

void ConsoleWriter::Drain() {
    std::unique_lock<std::mutex> hold(lock_);
    // Each request takes a ticket. Run records drainsAsked_ when it swaps the queue, so a Drain
    // returns only after a round that began after its request has written.
    const std::uint64_t ticket = ++drainsAsked_;
    changed_.notify_one();
    spaced_.wait(hold, [&] { return drainsDone_ >= ticket; });
}

void ConsoleWriter::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        const auto due = [&] { return !queue_.empty() || ending_ || drainsDone_ < drainsAsked_; };
        if (statusWanted_ || statusShown_) {
            // The timeout lets the status line refresh even when nothing is queued.
            changed_.wait_for(hold, std::chrono::milliseconds(kStatusPeriodMs), due);
        } else {
            changed_.wait(hold, due);
        }
        std::deque<Item> items;
        items.swap(queue_);
        queuedBytes_ = 0;
        // Once ending is set, the last round erases the status line instead of drawing it.
        const bool statusWanted = statusWanted_ && !ending_;
        const bool ending = ending_;
        const std::uint64_t drains = drainsAsked_;
        hold.unlock();
        // Producers blocked in Push can queue again while this round writes.
        spaced_.notify_all();
        WriteRound(items, statusWanted);
        hold.lock();
        drainsDone_ = drains;
        spaced_.notify_all();
        // Messages posted during the final round make the loop run once more.
        if (ending && queue_.empty()) {
            return;
        }
    }
}

void ConsoleWriter::Emit(std::string& out, const Item& item) {
    if (const auto* text = std::get_if<std::string>(&item)) {
        out += *text;
        return;
    }
    // Wide text goes its own way: what is gathered goes first.
    if (!out.empty()) {
        output_.write(out);
        out.clear();
    }
    if (output_.writeWide) {
        output_.writeWide(std::get<std::wstring>(item));
    }
}

void ConsoleWriter::WriteRound(std::deque<Item>& items, bool statusWanted) {
    std::string out;
    // The status line is erased only before new messages or when it is no longer wanted; an
    // unchanged line with nothing new stays on screen.
    if (!items.empty() || !statusWanted) {
        EraseStatus(out);
    }
    for (const Item& item : items) {
        Emit(out, item);
        Remember(item);
    }
    if (statusWanted) {
        std::string text = output_.status();
        const int columns = output_.columns ? output_.columns() : 0;
        // One row only: a wrapped status line could not be redrawn in place.
        if (columns > 1 && text.size() >= static_cast<std::size_t>(columns)) {
            // At 80 columns, text of 80 or more bytes is cut to 79, so the cursor stays on the
            // row; the cut counts bytes, not columns.
            text.resize(static_cast<std::size_t>(columns - 1));
        }
        const std::uint32_t now = output_.now();
        // The unsigned subtraction still gives the elapsed time when the millisecond clock wraps
        // around.
        const bool paced = !drawnOnce_ || now - lastDraw_ >= kStatusPeriodMs;
        if ((!statusShown_ || text != shownText_) && paced) {
            // A shown line is overwritten from the row start. After an unfinished message line,
            // the status goes one row below it; "\x1b[K" clears the rest of the row.
            if (statusShown_) {
                out += "\r";
            } else if (!partial_.empty()) {
                out += "\n";
            }
            out += text;
            out += "\x1b[K";
            statusShown_ = true;
            shownText_ = std::move(text);
            lastDraw_ = now;
            drawnOnce_ = true;
        }
    }
    if (!out.empty()) {
        output_.write(out);
    }
}

void ConsoleWriter::EraseStatus(std::string& out) {
    if (!statusShown_) {
        return;
    }
    statusShown_ = false;
    out += "\r\x1b[K";
    if (partial_.empty()) {
        return; // drawn on the row the next message starts on
    }
    // Back to the end of the messages' last line: up over the rows it takes
    // and write it again over itself.
    std::size_t width = 0;
    for (const Item& piece : partial_) {
        const auto* text = std::get_if<std::string>(&piece);
        width += text != nullptr ? Width(*text) : std::get<std::wstring>(piece).size();
    }
    const int columns = output_.columns ? output_.columns() : 0;
    std::size_t rows = 1;
    if (columns > 0) {
        // A 100-column unfinished line on an 80-column console takes 2 rows, so "\x1b[2A" moves up
        // to the row where it began, and it is written again over itself.
        rows = (width + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);
        rows = rows == 0 ? 1 : rows;
    }
    out += "\x1b[" + std::to_string(rows) + "A\r";
    for (const Item& piece : partial_) {
        Emit(out, piece);
    }
}

void ConsoleWriter::Remember(const Item& item) {
    if (const auto* text = std::get_if<std::string>(&item)) {
        const std::size_t end = text->rfind('\n');
        if (end != std::string::npos) {
            // A line feed ends the line, so only the text after the last one is still unfinished.
            partial_.clear();
        }
        const std::string tail = end == std::string::npos ? *text : text->substr(end + 1);
        if (!tail.empty()) {
            partial_.emplace_back(tail);
        }
        return;
    }
    const std::wstring& wide = std::get<std::wstring>(item);
    const std::size_t end = wide.rfind(L'\n');
    if (end != std::wstring::npos) {
        partial_.clear();
    }
    const std::wstring tail = end == std::wstring::npos ? wide : wide.substr(end + 1);
    if (!tail.empty()) {
        partial_.emplace_back(tail);
    }
}
