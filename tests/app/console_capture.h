#pragma once

#include "app/console_output.h"
#include "platform/scratch_file.h"
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testing_app {

// Sends the program's console messages to a temporary file while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : file_(platform::OpenScratchFile()) {
        if (file_ == nullptr) {
            throw std::runtime_error("cannot open a scratch file for the console");
        }
        ConsoleStream = file_;
    }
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

// The console messages through a text-mode stream, as standard output is: on
// Windows the wide messages become bytes and line feeds CR LF.
class TextConsole {
public:
    TextConsole() : path_(folder_.Path() / "console.txt"), file_(std::fopen(path_.string().c_str(), "w")) {
        ConsoleStream = file_;
    }
    ~TextConsole() {
        ConsoleStream = stdout;
        (void)std::fclose(file_);
    }
    TextConsole(const TextConsole&) = delete;
    TextConsole& operator=(const TextConsole&) = delete;

    // What was printed since the previous call.
    std::string Take() {
        (void)std::fflush(file_);
        const std::string all = testsupport::ReadFileBytes(path_);
        std::string text = all.substr(taken_);
        taken_ = all.size();
        return text;
    }

private:
    testsupport::TempFolder folder_;
    std::filesystem::path path_;
    std::FILE* file_;
    std::size_t taken_ = 0;
};

} // namespace testing_app
