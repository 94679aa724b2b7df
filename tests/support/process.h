#pragma once

#include <string>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;
    std::string output; // standard output, byte for byte
};

// Runs a command line through the system's shell and collects its standard
// output. Standard error is left alone.
ProcessResult RunCommand(const std::string& commandLine);

// Quotes one argument for the shell that RunCommand uses.
std::string Quote(const std::string& argument);

// The path of a program built beside the test executable.
std::string SiblingProgram(const std::string& name);

// A console text as the program writes it: on Windows stdout is in text mode,
// so every line feed arrives as CR LF.
std::string ConsoleText(const std::string& text);

} // namespace testsupport
