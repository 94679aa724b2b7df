#include "tests/support/process.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace testsupport {

ProcessResult RunCommand(const std::string& commandLine) {
    ProcessResult result;
#ifdef _WIN32
    // cmd /c drops the first and the last quote of the line: give it a pair to drop.
    const std::string line = "\"" + commandLine + "\"";
    std::FILE* pipe = _popen(line.c_str(), "rb");
#else
    std::FILE* pipe = popen(commandLine.c_str(), "r");
#endif
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
#ifdef _WIN32
    result.exitCode = _pclose(pipe);
#else
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    return result;
}

std::string Quote(const std::string& argument) {
#ifdef _WIN32
    // The C runtime's rule: backslashes are literal unless a quote follows them.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                quoted.append(backslashes + 1, '\\');
            }
            backslashes = 0;
        }
        quoted += c;
    }
    quoted.append(backslashes, '\\');
    return quoted + "\"";
#else
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
#endif
}

std::string SiblingProgram(const std::string& name) {
#ifdef _WIN32
    // Found in the test's own folder first, whatever the current folder.
    return name + ".exe";
#else
    // Beside the test executable also after a test changed the current folder.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? "./" + name : (self.parent_path() / name).string();
#endif
}

std::string ConsoleText(const std::string& text) {
#ifdef _WIN32
    std::string converted;
    for (char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
#else
    return text;
#endif
}

} // namespace testsupport
