#include "app/startup.h"

#include "app/app_state.h"
#include "app/config_file.h"
#include "app/console_output.h"
#include "app/control_loop.h"
#include "app/conventional_options.h"
#include "app/extra_settings.h"
#include "app/joystick.h"
#include "app/sim_api.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/timer_throttling.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

constexpr char kConfigFileName[] = "Pitchwork.cfg";

constexpr char kUsage[] =
    "Usage: Pitchwork [FOLDER]\n"
    "\n"
    "Turns buttons of a game controller into rudder, elevator and aileron trim for\n"
    "Microsoft Flight Simulator. FOLDER holds Pitchwork.cfg (default: the current folder).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// Cancelled transfers complete at once; this only bounds a system that hangs.
constexpr std::uint32_t kTransportEndWaitMs = 2000;

// False when a setting after the eleventh line cannot be taken.
bool LoadConfiguration(int argc, char** argv) {
    if (argc > 1 && argv[1] != nullptr) {
        // Appended unchanged: a folder that ends in a separator gives two in a row.
        ConfigPath = argv[1];
        ConfigPath += platform::kPathSeparator;
        ConfigPath += kConfigFileName;
    } else {
        ConfigPath = kConfigFileName;
    }

    ConsolePrint("\nPitchwork Version 0.23\n");

    ConfigStream = std::fopen(ConfigPath.c_str(), "r");
    if (ConfigStream != nullptr) {
        ConsolePrint("\nPitchwork.cfg opened successfully\n");
        ReadConfiguration();
        const bool read = ReadExtraSettingsFromStream(ConfigStream);
        (void)std::fclose(ConfigStream); // opened for reading: nothing to lose
        ConfigStream = nullptr;
        return read;
    }
    ConsolePrint("\nError opening Pitchwork.cfg --- defaults loaded");
    return true;
}

// Creates the controller service, lists the game controllers and selects the
// configured one and those the bindings name. False when the program cannot
// go on: no controller at all, none of the configured name, or a binding to
// an input its controller does not have.
bool FindJoystick() {
    JoystickList = JoystickListRecord{};
    EnumerateJoysticks(JoystickList);
    if (JoystickList.count == 0) {
        ConsolePrint("No joysticks connected\n");
        SelectedJoystick = -1;
        return false;
    }
    return SelectJoystick() >= 0 && FindBoundControllers();
}

// A program started by a double click takes its console window with it when
// it ends: keep the controller list readable until the user has seen it.
void HoldOwnConsole() {
    if (!platform::ConsoleClosesWithProgram()) {
        return;
    }
    ConsolePrint("\nPress Enter to close");
    for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
    }
}

// Ends the connection before main returns: a completion of its reads and
// writes must not run while the process tears down what it uses. The event
// thread, its owner, has ended.
void CloseSimulatorConnection() {
    ClientClient* const handle = SimConnectHandle;
    if (handle != nullptr) {
        {
            std::lock_guard<std::mutex> lock(SimConnectLock);
            SimConnectHandle = nullptr;
        }
        SimApi->close(handle);
    }
    (void)WaitForClosedTransports(kTransportEndWaitMs);
}

// The console as the program found it comes back on every way out.
class ConsoleSession {
public:
    ConsoleSession() { (void)platform::PrepareConsole(); }
    ~ConsoleSession() { platform::RestoreConsole(); }
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;
};

} // namespace

int PitchworkMain(int argc, char** argv) {
    if (AnswerConventionalOption(argc, argv, "Pitchwork", kUsage)) {
        return 0;
    }
    const ConsoleSession console;
    (void)platform::KeepTimerResolutionWhenHidden();
    TrimLimitsPending.store(1, std::memory_order_relaxed);
    if (!LoadConfiguration(argc, argv) || !FindJoystick()) {
        HoldOwnConsole();
        return 1;
    }

    // From here on threads print: a console gets a writer of its own.
    StartConsole();
    RunControlLoop();

    // The event thread ends within a millisecond of the quit notice that ended
    // the loop; waiting for it keeps it from running while the process is torn
    // down.
    if (EventThread.joinable()) {
        EventThread.join();
    }
    CloseSimulatorConnection();
    StopConsole();
    ValueBuffer.reset();
    return 0;
}
