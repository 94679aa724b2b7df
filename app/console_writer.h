#pragma once

// The console's one writer: messages are queued by whichever thread prints
// and written, in order and byte for byte, by a thread of its own, so that a
// console that blocks its writes (a QuickEdit selection, a terminal stopped
// with Ctrl+S) holds up nobody who handles presses or the simulator. The
// queue is bounded and never drops a line: only a caller that finds it full
// waits, until the console takes bytes again. Optionally it keeps a status
// line below the messages, redrawn in place with cursor and erase sequences.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

class ConsoleWriter {
public:
    struct Output {
        // Writes bytes to the console and flushes them.
        std::function<void(const std::string&)> write;
        // Wide text (Windows product names); may be empty where unused.
        std::function<void(const std::wstring&)> writeWide;
        // The status line's text, or empty for none.
        std::function<std::string()> status;
        // The console's width in columns, 0 when unknown.
        std::function<int()> columns;
        // Milliseconds, for the pace of the status line.
        std::function<std::uint32_t()> now;
    };

    static constexpr std::size_t kDefaultCapacity = std::size_t{64} * 1024;
    // The status line is looked at, and redrawn when its text changed, at
    // most this often.
    static constexpr std::uint32_t kStatusPeriodMs = 100;

    explicit ConsoleWriter(Output output, std::size_t capacityBytes = kDefaultCapacity);
    // Writes what is queued, takes the status line away and ends the thread.
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queue a message; return at once unless the queue is full.
    void Post(std::string text);
    void PostWide(std::wstring text);

    // Starts or stops the status line (a stop erases it).
    void ShowStatus(bool show);

    // Returns once everything posted before has been written and the status
    // line looked at.
    void Drain();

private:
    using Item = std::variant<std::string, std::wstring>;

    void Push(Item item, std::size_t bytes);
    void Run();
    // One round of the thread, without the lock: the items taken and whether
    // the status line is wanted.
    void WriteRound(std::deque<Item>& items, bool statusWanted);
    // Adds narrow text to out; writes what out holds and then wide text.
    void Emit(std::string& out, const Item& item);
    void EraseStatus(std::string& out);
    void Remember(const Item& item);

    Output output_;
    const std::size_t capacity_;

    std::mutex lock_;
    std::condition_variable changed_; // to the thread: items, drains, the end
    std::condition_variable spaced_;  // to callers: room in the queue, rounds done
    std::deque<Item> queue_;
    std::size_t queuedBytes_ = 0;
    bool statusWanted_ = false;
    bool ending_ = false;
    std::uint64_t drainsAsked_ = 0;
    std::uint64_t drainsDone_ = 0;

    // The thread's own.
    // The messages' last line, after its last line feed, as it was written.
    std::vector<Item> partial_;
    bool statusShown_ = false;
    std::string shownText_;
    std::uint32_t lastDraw_ = 0;
    bool drawnOnce_ = false;

    std::thread thread_;
};
