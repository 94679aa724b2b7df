#pragma once

// The program's only contact with the joystick: the controllers found at
// start-up, the one selected by its product name, and the poll that turns its
// buttons into the per-axis button bits and the centring request.

#include "app/bindings.h"
#include "platform/game_controller.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct JoystickListRecord {
    std::uint32_t count = 0;
    // Exactly count entries, in enumeration order; the index is the joystick index.
    std::unique_ptr<std::shared_ptr<platform::GameControllerDevice>[]> devices;
    std::unique_ptr<platform::GameControllerService> directInput;
};
extern JoystickListRecord JoystickList;

// Filled by GetDeviceState; only the button bytes are read.
extern platform::JoystickStateRecord JoystickState;

// Filled by GetDeviceInfo; only the product name is read.
extern platform::DeviceInformationRecord DeviceInformation;

// Lists the game controllers afresh into list (the devices it held are
// released), creating its service first when it has none. Start-up and every
// search for a lost controller list them this way.
void EnumerateJoysticks(JoystickListRecord& list);

// Enumeration callback; context is the JoystickListRecord to fill. Creates,
// configures and acquires the device and appends it to the list. A device that
// cannot be created is left out; when the list cannot grow, the enumeration stops.
std::int32_t EnumJoysticksCallback(const platform::ControllerInstance* instance, void* context);

// Announces every listed device whose product name is JoystickName and keeps
// the last in SelectedJoystick; without one, says so, lists the attached
// controllers and leaves SelectedJoystick at -1.
std::int32_t SelectJoystick();

// Reads every watched controller and sets the button bits and CenteringAxis
// from the bindings in force. A failed poll, or no device, reads as all
// inputs released. When a controller is gone, says so once and looks for it
// again each second: first on the device's own handle, then in a fresh list;
// says when it is back.
void PollJoystick();

// How often a lost controller is looked for, in milliseconds.
inline constexpr std::uint32_t kJoystickSearchPeriodMs = 1000;

// How a controller tells of its changes, as the latest PollJoystick left it;
// the control loop waits accordingly.
struct JoystickReporting {
    // It announces its changes by itself (it need not be polled and has a
    // signal). Kept while it is lost; a lost controller is waited for alike
    // whatever this says.
    bool announces = false;
    // What announces its next change; absent while it cannot be waited for
    // (lost, failing, or just found again).
    platform::Waitable signal;
    // It has a change still to show that the signal will not announce.
    bool changePending = false;
};

// The inputs of one controller that one read shows held.
struct ControllerInputs {
    std::bitset<platform::kExtendedButtonCount> buttons;
    std::uint32_t hatDirections = 0; // bit 4 * hat + HatDirection

    bool Has(const BoundInput& input) const;
    void Add(const BoundInput& input);
    void Clear() {
        buttons.reset();
        hatDirections = 0;
    }
    void KeepOnlyThoseIn(const ControllerInputs& other) {
        buttons &= other.buttons;
        hatDirections &= other.hatDirections;
    }
};

// The directions a hat holds when it reports this position.
void AddPovDirections(std::size_t hat, std::uint32_t pov, ControllerInputs* inputs);

// A controller the program reads: first the one of line 1, then each other
// one that a binding names, in the order the bindings name them.
struct WatchedController {
    std::string configuredName; // as Pitchwork.cfg writes it
    // The line 1 controller's device is the selected one of JoystickList;
    // another's is its own, null until it is first found.
    std::shared_ptr<platform::GameControllerDevice> device;
    bool lost = false; // gone, or not there at start-up: looked for each second
    std::uint32_t searchTime = 0;
    ControllerInputs held;          // as the latest poll read them
    ControllerInputs heldAcrossGap; // held when it came back: released until let go
    JoystickReporting reporting;
};
extern std::vector<WatchedController> WatchedControllers;

// Forgets every watched controller; the next poll watches the line 1 controller alone.
void ResetWatchedControllers();

// After SelectJoystick at start-up: finds every other controller a binding
// names (one that is missing is announced and looked for each second) and
// checks each binding against the controller it names. False, with a message
// naming the line, when a binding names a button or hat its controller does
// not have.
bool FindBoundControllers();

// The extended state is read when a binding names a button the 80-byte state
// does not hold.
bool NeedsExtendedState();
