#pragma once

// The whole program inside a test: Pitchwork.cfg and a SimConnect.cfg that
// names a pipe, in a folder that becomes the current one; the fake controller
// service with one stick, "Test Stick"; the console in a file (a text-mode
// stream, as standard output is); PitchworkMain on a thread of its own.

#include "tests/support/fake_game_controller.h"
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace e2e {

class InProcessProgram {
public:
    // pipe: "\\.\pipe\NAME", the one the client opens; bindings: lines
    // after the eleven of Pitchwork.cfg.
    explicit InProcessProgram(const std::string& pipe, const std::string& bindings = "");
    // Ends the program if it still runs, waits for it and puts the process
    // back as it was.
    ~InProcessProgram();
    InProcessProgram(const InProcessProgram&) = delete;
    InProcessProgram& operator=(const InProcessProgram&) = delete;

    void Start();
    // Waits for PitchworkMain to return; answers its result.
    int Join();
    // What the program printed so far.
    std::string Output() const;

    testsupport::FakeController& Stick() { return *stick_; }
    // Another controller, attached before the program starts.
    std::shared_ptr<testsupport::FakeController> Add(const std::string& name);

private:
    testsupport::TempFolder work_;
    std::filesystem::path previousFolder_;
    std::filesystem::path consolePath_;
    std::FILE* console_ = nullptr;
    testsupport::FakeGameControllers controllers_;
    std::shared_ptr<testsupport::FakeController> stick_;
    std::thread program_;
    int exitCode_ = -1;
};

} // namespace e2e
