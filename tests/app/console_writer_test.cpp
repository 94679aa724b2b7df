// The console's writer thread: messages in order and whole, a console that
// blocks holds up no caller until the queue is full, and the status line
// kept below the messages leaves them on screen as they would be without it.
#include "app/console_writer.h"
#include "tests/support/terminal_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::TerminalScreen;

// The console's side: what reached it, a gate that can hold writes up, the
// status text and the clock.
struct FakeConsole {
    std::mutex lock;
    std::condition_variable opened;
    bool gateOpen = true;
    int entered = 0; // writes begun
    std::string bytes;
    std::vector<std::string> writes;
    std::string status;
    std::atomic<std::uint32_t> now{1000};
    int columns = 40;

    ConsoleWriter::Output Output(bool withStatus) {
        ConsoleWriter::Output output;
        output.write = [this](const std::string& text) {
            std::unique_lock<std::mutex> hold(lock);
            ++entered;
            opened.notify_all();
            opened.wait(hold, [this] { return gateOpen; });
            bytes += text;
            writes.push_back(text);
        };
        // Product names on Windows: here as the narrow text they hold.
        output.writeWide = [this](const std::wstring& text) {
            std::lock_guard<std::mutex> hold(lock);
            bytes += std::string(text.begin(), text.end());
            writes.emplace_back(text.begin(), text.end());
        };
        if (withStatus) {
            output.status = [this] {
                std::lock_guard<std::mutex> hold(lock);
                return status;
            };
            output.columns = [this] { return columns; };
        }
        output.now = [this] { return now.load(); };
        return output;
    }
    void SetGate(bool open) {
        {
            std::lock_guard<std::mutex> hold(lock);
            gateOpen = open;
        }
        opened.notify_all();
    }
    void SetStatus(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        status = text;
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> hold(lock);
        return bytes;
    }
    void AwaitWriteBegun() {
        std::unique_lock<std::mutex> hold(lock);
        opened.wait(hold, [this] { return entered > 0; });
    }
    std::size_t Writes() {
        std::lock_guard<std::mutex> hold(lock);
        return writes.size();
    }
};

std::string Screen(const std::string& bytes, std::size_t columns) {
    TerminalScreen screen(columns);
    screen.Feed(bytes);
    return screen.Text();
}

TEST(ConsoleWriter, MessagesFromSeveralThreadsArriveWholeAndInOrder) {
    FakeConsole console;
    std::vector<std::string> sent[3];
    {
        ConsoleWriter writer(console.Output(false), 256);
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 300; ++i) {
                    std::string text = "\n[" + std::to_string(t) + ":" + std::to_string(i) + "]";
                    sent[t].push_back(text);
                    writer.Post(text);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    // Each thread's messages, whole and in its order; nothing else, nothing lost.
    const std::string bytes = console.Bytes();
    std::size_t total = 0;
    for (int t = 0; t < 3; ++t) {
        std::size_t at = 0;
        for (const std::string& text : sent[t]) {
            at = bytes.find(text, at);
            ASSERT_NE(at, std::string::npos) << text;
            at += text.size();
            total += text.size();
        }
    }
    EXPECT_EQ(bytes.size(), total);
}

TEST(ConsoleWriter, BlockedConsoleHoldsUpNoCallerUntilTheQueueIsFull) {
    FakeConsole console;
    console.SetGate(false); // a QuickEdit selection
    std::atomic<bool> lastReturned{false};
    std::string expected;
    std::thread last;
    {
        ConsoleWriter writer(console.Output(false), 16);
        // The first is taken by the writer, which then blocks on it; the
        // queue then holds 16 bytes.
        writer.Post("\nfirst");
        console.AwaitWriteBegun();
        expected += "\nfirst";
        for (const char* text : {"\n12345678", "\n123456"}) {
            writer.Post(text); // returns although the console takes nothing
            expected += text;
        }
        last = std::thread([&] {
            writer.Post("\nlast");
            lastReturned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(lastReturned.load()) << "the queue was full: the caller waits";
        console.SetGate(true);
        last.join();
        expected += "\nlast";
    }
    EXPECT_TRUE(lastReturned.load());
    EXPECT_EQ(console.Bytes(), expected);
}

TEST(ConsoleWriter, StatusLineStaysBelowTheMessagesAndLeavesThemAsTheyWere) {
    // Messages as the program prints them, a long one wrapping over two rows
    // of the 40-column console, some continuing the line before them, one
    // ending with its line feed, and wide ones (Windows product names) that
    // a redraw must write again as wide text.
    struct Message {
        std::string text;
        bool wide;
    };
    const std::vector<Message> messages = {
        {"\nPitchwork Version 0.23\n", false},
        {"Connected to Flight Simulator\n", false},
        {"\nUp Limit=0.261799  Down Limit=0.209440 and a good deal more text", false},
        {"\nElevator slow up : 812", false},
        {"EXIT", false},
        {"\nJoystick Test Stick", true},
        {" lost", false},
        {"\nJoystick Test Stick detected\n", true},
        {"\nKey Event", false}};
    FakeConsole console;
    std::string alone;
    {
        ConsoleWriter writer(console.Output(true));
        writer.ShowStatus(true);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const std::string& text = messages[i].text;
            SCOPED_TRACE(text);
            console.SetStatus("Status " + std::to_string(i));
            console.now += ConsoleWriter::kStatusPeriodMs;
            if (messages[i].wide) {
                writer.PostWide(std::wstring(text.begin(), text.end()));
            } else {
                writer.Post(text);
            }
            writer.Drain();
            alone += text;

            // The messages as they would be, and the status line on the row
            // below the last (or on the empty row a line feed left).
            TerminalScreen screen(40);
            screen.Feed(console.Bytes());
            std::string expected = Screen(alone, 40);
            expected += "Status " + std::to_string(i) + "\n";
            EXPECT_EQ(screen.Text(), expected);
            EXPECT_EQ(screen.CursorRow(), "Status " + std::to_string(i));
        }
    }
    // At the end it is taken away, and the cursor is where the messages left it.
    TerminalScreen screen(40);
    screen.Feed(console.Bytes());
    TerminalScreen plain(40);
    plain.Feed(alone);
    EXPECT_EQ(screen.Text(), plain.Text());
    EXPECT_EQ(screen.Row(), plain.Row());
    EXPECT_EQ(screen.Column(), plain.Column());
}

TEST(ConsoleWriter, StatusLineIsRedrawnOnlyWhenItChangedAndAtMostEveryPeriod) {
    FakeConsole console;
    console.columns = 12;
    ConsoleWriter writer(console.Output(true));
    console.SetStatus("one");
    writer.ShowStatus(true);
    writer.Drain();
    ASSERT_EQ(console.Writes(), 1u);

    writer.Drain(); // unchanged: nothing written
    EXPECT_EQ(console.Writes(), 1u);

    console.SetStatus("two");
    console.now += ConsoleWriter::kStatusPeriodMs - 1;
    writer.Drain(); // changed, but too soon
    EXPECT_EQ(console.Writes(), 1u);
    console.now += 1;
    writer.Drain();
    EXPECT_EQ(console.Writes(), 2u);
    EXPECT_EQ(Screen(console.Bytes(), 12), "two\n");

    // Cut to the width less one, so that it never wraps.
    console.SetStatus("a status far wider than twelve");
    console.now += ConsoleWriter::kStatusPeriodMs;
    writer.Drain();
    EXPECT_EQ(Screen(console.Bytes(), 12), "a status fa\n");

    writer.ShowStatus(false);
    writer.Drain();
    EXPECT_EQ(Screen(console.Bytes(), 12), "");
}

} // namespace
