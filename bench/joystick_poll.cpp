// What one PollJoystick costs with the system's controller service (on Linux,
// evdev over a fake input tree whose event node, a FIFO with a writer, has
// nothing pending).
#include "app/app_state.h"
#include "app/joystick.h"

#include <benchmark/benchmark.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// Builds a throwaway input tree in the temp folder: a device entry with a key capability line, the
// name "Bench Stick", and an event node. The destructor removes the tree again. The random suffix
// keeps concurrent runs apart.
class InputTreeForBench {
public:
    InputTreeForBench() {
        root_ = std::filesystem::temp_directory_path() /
                ("pitchwork-bench-" + std::to_string(std::random_device{}()));
        const auto device = root_ / "sys/class/input/event0/device";
        std::filesystem::create_directories(device / "capabilities");
        std::filesystem::create_directories(root_ / "dev/input");
        std::ofstream(device / "capabilities/key") << "fff00000000 0 0 0 0\n";
        std::ofstream(device / "name") << "Bench Stick\n";
#ifndef _WIN32
        // A node without a writer reads as a device that went away.
        const std::string node = (root_ / "dev/input/event0").string();
        // Opening the FIFO read-write makes this process its writer without waiting for a reader,
        // so reads on the node find nothing pending instead of end-of-file.
        if (mkfifo(node.c_str(), 0600) == 0) {
            writer_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
#endif
    }
    ~InputTreeForBench() {
#ifndef _WIN32
        if (writer_ >= 0) {
            close(writer_);
        }
#endif
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    // Copying is deleted because two copies would remove the same tree and close the same writer
    // twice.
    InputTreeForBench(const InputTreeForBench&) = delete;
    InputTreeForBench& operator=(const InputTreeForBench&) = delete;
    const std::filesystem::path& Root() const {
        return root_;
    }

private:
    std::filesystem::path root_;
    int writer_ = -1;
};

// The controller service is pointed at the fake tree through PITCHWORK_INPUT_ROOT, and the bench
// stick is selected by name. The case is skipped if the service or the selection fails, so only
// PollJoystick is timed.
void BM_PollJoystick(benchmark::State& state) {
    InputTreeForBench tree;
#ifndef _WIN32
    setenv("PITCHWORK_INPUT_ROOT", tree.Root().c_str(), 1);
#endif
    JoystickList = JoystickListRecord{};
    if (platform::CreateGameControllerService(&JoystickList.directInput) < 0) {
        state.SkipWithError("no controller service");
        return;
    }
    JoystickList.directInput->EnumDevices(platform::kGameControllerClass, EnumJoysticksCallback,
                                          &JoystickList, platform::kAllDevices);
    JoystickName = "Bench Stick";
    if (JoystickList.count == 0 || SelectJoystick() < 0) {
        state.SkipWithError("the bench controller was not selected");
        return;
    }
    CenteringEnabled = 1;
    for (auto _ : state) {
        PollJoystick();
        // Keeps the poll's output in use so the call is not optimised away.
        benchmark::DoNotOptimize(RudderButtons);
    }
    JoystickList = JoystickListRecord{};
}
BENCHMARK(BM_PollJoystick);

} // namespace

BENCHMARK_MAIN();
