/*
 * Counts connections, disconnections, messages received by name, violations by kind, sends and
 * skipped send ids, with all state guarded by one mutex so several threads can report at once.
 * Received, Connected, Disconnected and Stop notify the condition variable, which wakes WaitFor
 * and Sleep. Violation, Skipped and Sent do not notify, since CountLocked never reads what they
 * change. SummaryLine and SummaryJson read every count under the lock and format it as text or as
 * a JSON line.
 */
#include "tools/standin/tally.h"

#include <chrono>

namespace standin {

namespace {

// Joins the entries in the map's key order, for example {"A":1,"B":3} gives "A 1, B 3"; an empty
// map gives an empty string.
std::string Counts(const std::map<std::string, std::uint64_t>& counts) {
    std::string text;
    for (const auto& [name, count] : counts) {
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    }
    return text;
}

std::uint64_t Total(const std::map<std::string, std::uint64_t>& counts) {
    std::uint64_t total = 0;
    for (const auto& entry : counts) {
        total += entry.second;
    }
    return total;
}

// For example, 1 gives "1 connection" and 0 gives "0 connections".
std::string Plural(std::uint64_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

void Tally::Received(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++received_[name];
    }
    // Notifying after the lock is released means a woken WaitFor can take the mutex straight away;
    // it may be waiting on this message name.
    changed_.notify_all();
}

void Tally::Violation(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++violations_[kind];
}

void Tally::Skipped(std::uint64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    skipped_ += count;
}

void Tally::Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sent_;
}

void Tally::Connected() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
    }
    changed_.notify_all();
}

void Tally::Disconnected() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++disconnections_;
    }
    changed_.notify_all();
}

// The caller must hold mutex_. "connect" and "disconnect" are checked before the message names,
// and "open" is looked up as the received name "Open". A name never received gives 0.
std::uint64_t Tally::CountLocked(const std::string& what) const {
    if (what == "connect") {
        return connections_;
    }
    if (what == "disconnect") {
        return disconnections_;
    }
    const auto found = received_.find(what == "open" ? "Open" : what);
    return found == received_.end() ? 0 : found->second;
}

bool Tally::WaitFor(const std::string& what, std::uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked again on every wakeup, so spurious wakeups and notifications for
    // other counts just resume the wait.
    changed_.wait(lock, [&] { return stopping_ || CountLocked(what) >= count; });
    // This is checked again because Stop can end the wait at the same moment the count is reached;
    // in that case the result is still true.
    return CountLocked(what) >= count;
}

bool Tally::Sleep(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value when it ends, so this is true only when the full time
    // passed without Stop. If Stop was already called, it returns false at once.
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void Tally::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool Tally::Stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

bool Tally::AnyViolation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !violations_.empty();
}

std::string Tally::SummaryLine() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // For example, 2 connections, one Open and nothing else gives "summary: 2 connections, 1
    // message received (Open 1), 0 sent, 0 violations, 0 send ids skipped".
    std::string line = "summary: " + Plural(connections_, "connection") + ", " +
                       Plural(Total(received_), "message") + " received";
    if (!received_.empty()) {
        line += " (" + Counts(received_) + ")";
    }
    line += ", " + std::to_string(sent_) + " sent, " + Plural(Total(violations_), "violation");
    if (!violations_.empty()) {
        line += " (" + Counts(violations_) + ")";
    }
    line += ", " + Plural(skipped_, "send id") + " skipped";
    return line;
}

JsonLine Tally::SummaryJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Builds an unquoted JSON object for AddRaw. A size above 1 means an entry was already
    // written, so a comma goes before every entry but the first. An empty map gives "{}".
    auto asObject = [](const std::map<std::string, std::uint64_t>& counts) {
        std::string json = "{";
        for (const auto& [name, count] : counts) {
            if (json.size() > 1) {
                json += ',';
            }
            json += JsonString(name);
            json += ':';
            json += std::to_string(count);
        }
        return json + "}";
    };
    JsonLine line("summary");
    line.Add("connections", connections_)
        .Add("received", Total(received_))
        .AddRaw("receivedByName", asObject(received_))
        .Add("sent", sent_)
        .Add("violations", Total(violations_))
        .AddRaw("violationsByKind", asObject(violations_))
        .Add("skipped", skipped_);
    return line;
}

} // namespace standin
