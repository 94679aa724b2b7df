/*
 * Runs the whole program on a thread inside the test process. The constructor clears process-wide
 * program state, writes both configuration files into a temporary folder made current, adds the
 * first fake controller and sends the console to a file. Controllers from Add belong before Start;
 * Join and the destructor wait for the thread, and Output rereads the file.
 */
#include "tests/e2e/in_process_program.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/control_loop.h"
#include "app/joystick.h"
#include "app/sim_event_thread.h"
#include "app/startup.h"
#include "app/trim_stepping.h"
#include "tests/e2e/trim_scenario.h"
#include "tests/support/process.h"

namespace e2e {

InProcessProgram::InProcessProgram(const std::string& pipe, const std::string& bindings) {
    ResetApplicationState();
    ResetTrimStepping();
    JoystickList = JoystickListRecord{};

    const std::string prefix = "\\\\.\\pipe\\";
    work_.WriteFile("Pitchwork.cfg", kPitchworkConfig + bindings);
    // Port is the pipe name without its prefix: "\\.\pipe\X" gives Port=X.
    work_.WriteFile("SimConnect.cfg",
                    "[SimConnect]\nProtocol=Pipe\nPort=" + pipe.substr(prefix.size()) + "\n");
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.Path());

    const std::string name = "Test Stick";
    stick_ = controllers_.Add(platform::ProductText(name.begin(), name.end()));

    consolePath_ = work_.Path() / "console.txt";
    console_ = std::fopen(consolePath_.string().c_str(), "w");
    if (console_ != nullptr) {
        ConsoleStream = console_;
    }
}

InProcessProgram::~InProcessProgram() {
    // A test that failed half-way leaves the program running: end both loops.
    QuitRequested.store(1);
    // Both wakes follow the quit flag, so each loop sees it when it wakes.
    WakeSimEventThread();
    WakeControlLoop();
    Join();
    // Standard output is restored before the file closes, so no write reaches a closed stream.
    ConsoleStream = stdout;
    if (console_ != nullptr) {
        (void)std::fclose(console_);
    }
    std::filesystem::current_path(previousFolder_);
}

std::shared_ptr<testsupport::FakeController> InProcessProgram::Add(const std::string& name) {
    return controllers_.Add(platform::ProductText(name.begin(), name.end()));
}

void InProcessProgram::Start() {
    program_ = std::thread([this] {
        std::string folder = work_.Path().string();
        char programName[] = "Pitchwork";
        char* argv[] = {programName, folder.data(), nullptr};
        exitCode_ = PitchworkMain(2, argv);
    });
}

int InProcessProgram::Join() {
    if (program_.joinable()) {
        program_.join();
    }
    // Stays -1 when Start was never called.
    return exitCode_;
}

std::string InProcessProgram::Output() const {
    return testsupport::ReadFileBytes(consolePath_);
}

} // namespace e2e
