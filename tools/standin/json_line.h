#pragma once

// One JSON object per line: the stand-in's log format. Numbers print so that
// they read back exactly; texts are escaped to plain ASCII (bytes above 0x7F
// as \u00XX, that is, read as Latin-1).

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

std::string JsonString(std::string_view bytes);

// Shortest text that reads back as the same double; "NaN", "Infinity" and
// "-Infinity" (quoted, JSON has no such numbers).
std::string JsonNumber(double value);
std::string JsonNumber(float value);

class JsonLine {
public:
    explicit JsonLine(std::string_view type);

    JsonLine& Add(std::string_view key, std::uint64_t value);
    JsonLine& Add(std::string_view key, std::int64_t value);
    JsonLine& Add(std::string_view key, std::uint32_t value) { return Add(key, std::uint64_t{value}); }
    JsonLine& Add(std::string_view key, int value) { return Add(key, std::int64_t{value}); }
    JsonLine& Add(std::string_view key, double value);
    JsonLine& Add(std::string_view key, float value);
    JsonLine& Add(std::string_view key, bool value);
    JsonLine& Add(std::string_view key, std::string_view text);
    JsonLine& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
    JsonLine& Add(std::string_view key, const std::vector<double>& values);
    // A value that is already JSON text.
    JsonLine& AddRaw(std::string_view key, std::string_view json);

    // The object, without a line end.
    std::string Text() const { return text_ + "}"; }

private:
    void Key(std::string_view key);
    std::string text_;
};

// Nanoseconds of the monotonic clock (CLOCK_MONOTONIC on Linux), which other
// programs on the machine can read too: their times and the log's compare.
std::int64_t MonotonicNanoseconds();

// Writes whole lines to a stream, one writer at a time, flushed at once so a
// reader of the file sees each line as soon as it happened. When stamping,
// each line gets "t": the given time, or the time of the write.
class EventLog {
public:
    explicit EventLog(std::FILE* out, bool stampTimes = false) : out_(out), stampTimes_(stampTimes) {}
    void Write(const JsonLine& line);
    void WriteAt(const JsonLine& line, std::int64_t nanoseconds);
    bool StampsTimes() const { return stampTimes_; }

private:
    std::mutex mutex_;
    std::FILE* out_;
    const bool stampTimes_;
};

} // namespace standin
