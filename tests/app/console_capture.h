#pragma once

#include "app/console_output.h"

#include <cstdio>
#include <string>

namespace testing_app {

// Sends the program's console messages to a temporary file while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : file_(std::tmpfile()) { ConsoleStream = file_; }
    ~ConsoleCapture() {
        ConsoleStream = stdout;
        std::fclose(file_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // What was printed since the previous call.
    std::string Take() {
        std::string text;
        std::fflush(file_);
        std::fseek(file_, taken_, SEEK_SET);
        char buffer[512];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            text.append(buffer, got);
        }
        taken_ += static_cast<long>(text.size());
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* file_;
    long taken_ = 0;
};

} // namespace testing_app
