#include "app/console_output.h"

#include "app/app_state.h"
#include "app/console_writer.h"
#include "app/loop_timing.h"
#include "app/status_line.h"
#include "platform/console.h"
#include "platform/console_text.h"
#include "platform/game_controller.h"

#include <cstdarg>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>

std::FILE* ConsoleStream = stdout;

namespace {

// Guards the writer and the direct writes, so that messages keep their order
// whoever prints them.
std::mutex consoleLock;
std::unique_ptr<ConsoleWriter> writer;
std::FILE* writerStream = nullptr;
bool sequences = false;

std::string Format(const char* format, std::va_list args) {
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) {
        (void)std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

void WriteWide(std::FILE* stream, const std::wstring& text) {
    if (!platform::WriteToConsoleWindow(stream, text)) {
        // A file or pipe gets UTF-8 bytes: the C runtime's wide printf would stop
        // at the first character its locale cannot convert.
#ifdef _WIN32
        const std::string bytes = platform::Utf8FromProductText(text);
        // A console that cannot be written to is nothing the program could report.
        (void)std::fwrite(bytes.data(), 1, bytes.size(), stream);
#else
        (void)std::fwprintf(stream, L"%ls", text.c_str());
#endif
        (void)std::fflush(stream);
    }
}

} // namespace

void ConsolePrint(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::lock_guard<std::mutex> hold(consoleLock);
    if (writer != nullptr && ConsoleStream == writerStream) {
        writer->Post(Format(format, args));
    } else {
        // A console that cannot be written to is nothing the program could report.
        (void)std::vfprintf(ConsoleStream, format, args);
        (void)std::fflush(ConsoleStream);
    }
    va_end(args);
}

void ConsolePrintWide(std::wstring_view text) {
    std::lock_guard<std::mutex> hold(consoleLock);
    if (writer != nullptr && ConsoleStream == writerStream) {
        writer->PostWide(std::wstring(text));
    } else {
        WriteWide(ConsoleStream, std::wstring(text));
    }
}

void StartConsole() {
    std::lock_guard<std::mutex> hold(consoleLock);
    if (writer != nullptr || !platform::IsInteractiveConsole(ConsoleStream)) {
        return;
    }
    std::FILE* const stream = ConsoleStream;
    writerStream = stream;
    sequences = DisplayEnabled != 0 && platform::EnableConsoleSequences(stream);
    ConsoleWriter::Output output;
    output.write = [stream](const std::string& bytes) {
        (void)std::fwrite(bytes.data(), 1, bytes.size(), stream);
        (void)std::fflush(stream);
    };
    output.writeWide = [stream](const std::wstring& text) { WriteWide(stream, text); };
    if (sequences) {
        output.status = &StatusLineText;
        output.columns = [stream] { return platform::ConsoleColumns(stream); };
    }
    output.now = [] { return Timing->timeGetTime(); };
    writer = std::make_unique<ConsoleWriter>(std::move(output));
}

void ShowConsoleStatus() {
    std::lock_guard<std::mutex> hold(consoleLock);
    if (writer != nullptr) {
        writer->ShowStatus(true);
    }
}

void StopConsole() {
    std::lock_guard<std::mutex> hold(consoleLock);
    writer.reset();
    if (sequences) {
        platform::RestoreConsoleSequences(writerStream);
        sequences = false;
    }
    writerStream = nullptr;
}
