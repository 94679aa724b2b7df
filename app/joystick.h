#pragma once

// The program's only contact with the joystick: the controllers found at
// start-up, the one selected by its product name, and the poll that turns its
// buttons into the per-axis button bits and the centring request.

#include "platform/game_controller.h"

#include <cstdint>
#include <memory>

struct JoystickListRecord {
    std::uint32_t count = 0;
    // Exactly count entries, in enumeration order; the index is the joystick index.
    std::unique_ptr<std::unique_ptr<platform::GameControllerDevice>[]> devices;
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

// Reads the selected device into the button bits and CenteringAxis. A failed
// poll, or no selected device, reads as all buttons released. When the device
// is gone, says so once and looks for the configured name again each second:
// first on the device's own handle, then in a fresh list; says when it is back.
void PollJoystick();

// How often a lost controller is looked for, in milliseconds.
inline constexpr std::uint32_t kJoystickSearchPeriodMs = 1000;

// How the selected controller tells of its changes, as the latest
// PollJoystick left it; the control loop waits accordingly.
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
extern JoystickReporting SelectedReporting;
