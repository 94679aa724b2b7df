#include "tools/standin/json_line.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace standin {

namespace {

template <typename T> std::string ShortestNumber(T value) {
    if (std::isnan(value)) {
        return "\"NaN\"";
    }
    if (std::isinf(value)) {
        return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

std::string JsonString(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    return ShortestNumber(value);
}

std::string JsonNumber(float value) {
    return ShortestNumber(value);
}

// text_ stays without its closing brace, so later Adds can keep appending to it.
JsonLine::JsonLine(std::string_view type) : text_("{\"type\":" + JsonString(type)) {}

// Every member starts with a comma, including the first one after "type". That is correct only
// because the constructor has already written one member.
void JsonLine::Key(std::string_view key) {
    text_ += ',';
    text_ += JsonString(key);
    text_ += ':';
}

JsonLine& JsonLine::Add(std::string_view key, std::uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, double value) {
    Key(key);
    text_ += JsonNumber(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, float value) {
    Key(key);
    text_ += JsonNumber(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view text) {
    Key(key);
    text_ += JsonString(text);
    return *this;
}

// An empty vector gives [].
JsonLine& JsonLine::Add(std::string_view key, const std::vector<double>& values) {
    Key(key);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text_ += ',';
        }
        text_ += JsonNumber(values[i]);
    }
    text_ += ']';
    return *this;
}

// The text goes in as it is: nothing here checks or escapes it, so the caller must pass valid
// JSON.
JsonLine& JsonLine::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    text_ += json;
    return *this;
}

std::int64_t MonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void EventLog::Write(const JsonLine& line) {
    // When stamping is off, the zero passed here is never written.
    WriteAt(line, stampTimes_ ? MonotonicNanoseconds() : 0);
}

// With a null stream (no log chosen), every line is dropped. The stamp goes onto a copy, so the
// caller's line is left unchanged. The text is built before the lock is taken, so only the write
// and the flush are serialised.
void EventLog::WriteAt(const JsonLine& line, std::int64_t nanoseconds) {
    if (out_ == nullptr) {
        return;
    }
    std::string text;
    if (stampTimes_) {
        JsonLine stamped = line;
        text = stamped.Add("t", nanoseconds).Text() + "\n";
    } else {
        text = line.Text() + "\n";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A log that cannot be written is nothing the stand-in could report.
    (void)std::fwrite(text.data(), 1, text.size(), out_);
    (void)std::fflush(out_);
}

} // namespace standin
