#include "app/joystick.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/loop_timing.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>
#include <utility>

JoystickListRecord JoystickList;
platform::JoystickStateRecord JoystickState = {};
platform::DeviceInformationRecord DeviceInformation;
JoystickReporting SelectedReporting;

namespace {

// Prints before, the product name and after. On Windows product names are
// wide: a console gets them as they are, a file or pipe gets what the wide
// printf makes of them. On Linux they are UTF-8 and share the narrow stream
// with every other message: a wide call after a narrow one on the same stream
// would fail.
void PrintProduct(const char* before, const platform::ProductChar* name, const char* after) {
#ifdef _WIN32
    std::wstring text(before, before + std::strlen(before));
    text += name;
    text.append(after, after + std::strlen(after));
    ConsolePrintWide(text);
#else
    ConsolePrint("%s%s%s", before, name, after);
#endif
}

void ListAttachedJoysticks() {
    ConsolePrint("Attached game controllers:\n");
    for (std::uint32_t i = 0; i < JoystickList.count; ++i) {
        platform::GameControllerDevice& device = *JoystickList.devices[i];
        if (device.GetDeviceInfo(&DeviceInformation) < 0) {
            continue;
        }
        PrintProduct("\"", DeviceInformation.tszProductName, "\"");
        const std::string problem = device.AccessProblem();
        if (!problem.empty()) {
            ConsolePrint(" (%s)", problem.c_str());
        }
        ConsolePrint("\n");
    }
}

// Every state read: a polled device takes a fresh reading first; the others
// answer that there was nothing to do.
platform::ControllerResult ReadState(platform::GameControllerDevice& device,
                                     platform::ControllerResult* pollAnswer = nullptr) {
    const platform::ControllerResult answer = device.Poll();
    if (pollAnswer != nullptr) {
        *pollAnswer = answer;
    }
    return device.GetDeviceState(platform::kJoystickStateSize, &JoystickState);
}

// After a good read of the selected device. A device that must be polled
// does not set its signal for a change, whatever it was asked.
void NoteReporting(const platform::GameControllerDevice& device, platform::ControllerResult pollAnswer) {
    const platform::Waitable signal = device.InputSignal();
    SelectedReporting.announces = pollAnswer == platform::kDiNoEffect && signal.Present();
    if (SelectedReporting.announces) {
        SelectedReporting.signal = signal;
        SelectedReporting.changePending = device.StatePending();
    }
}

// Answers of a device that went away or was taken from the program.
bool IsLoss(platform::ControllerResult result) {
    return result == platform::kDiErrInputLost || result == platform::kDiErrNotAcquired ||
           result == platform::kDiErrUnplugged;
}

platform::GameControllerDevice* SelectedDevice() {
    if (SelectedJoystick < 0 || static_cast<std::uint32_t>(SelectedJoystick) >= JoystickList.count) {
        return nullptr;
    }
    return JoystickList.devices[static_cast<std::uint32_t>(SelectedJoystick)].get();
}

// Probes every device of the list and answers the index of the last one
// named wanted (-1 for none), leaving its state in JoystickState. With
// announce, every match says so.
std::int32_t FindNamedJoystick(const JoystickListRecord& list, const platform::ProductText& wanted,
                               bool announce) {
    std::int32_t found = -1;
    platform::JoystickStateRecord foundState = {};
    for (std::uint32_t i = 0; i < list.count; ++i) {
        platform::GameControllerDevice& device = *list.devices[i];
        if (ReadState(device) != platform::kDiOk) {
            continue;
        }
        // A device that cannot name itself would be compared under the
        // previous device's name.
        if (device.GetDeviceInfo(&DeviceInformation) < 0) {
            continue;
        }
        if (std::basic_string_view<platform::ProductChar>(DeviceInformation.tszProductName) == wanted) {
            if (announce) {
                PrintProduct("Joystick ", DeviceInformation.tszProductName, " detected\n");
            }
            found = static_cast<std::int32_t>(i);
            foundState = JoystickState;
        }
    }
    JoystickState = foundState;
    return found;
}

std::uint32_t HeldButtons() {
    std::uint32_t held = 0;
    for (std::size_t button = 0; button < platform::kJoystickButtonCount; ++button) {
        if (JoystickState.rgbButtons[button] != 0) {
            held |= 1u << button;
        }
    }
    return held;
}

void MarkJoystickLost() {
    JoystickLost.store(1, std::memory_order_relaxed);
    JoystickSearchTime = Timing->timeGetTime();
    PrintProduct("\nJoystick ", platform::ProductTextFromConfigured(JoystickName).c_str(), " lost");
}

// Once a second while the controller is lost: true when it is back, its
// first state (the baseline) in JoystickState.
bool RecoverJoystick() {
    const std::uint32_t now = Timing->timeGetTime();
    if (now - JoystickSearchTime < kJoystickSearchPeriodMs) {
        return false;
    }
    JoystickSearchTime = now;
    const platform::ProductText wanted = platform::ProductTextFromConfigured(JoystickName);
    // A controller plugged back where it was answers on its old handle; one
    // that comes back elsewhere is a device of a fresh list, which replaces
    // the old one only then.
    platform::GameControllerDevice* device = SelectedDevice();
    if (device == nullptr || device->Acquire() < 0 || ReadState(*device) != platform::kDiOk) {
        JoystickListRecord fresh;
        fresh.directInput = std::move(JoystickList.directInput);
        EnumerateJoysticks(fresh);
        const std::int32_t found = FindNamedJoystick(fresh, wanted, false);
        if (found < 0) {
            JoystickList.directInput = std::move(fresh.directInput);
            return false;
        }
        JoystickList = std::move(fresh);
        SelectedJoystick = found;
    }
    JoystickLost.store(0, std::memory_order_relaxed);
    // What is held now was pressed before or during the gap: no new press.
    ButtonsHeldAcrossGap = HeldButtons();
    PrintProduct("\nJoystick ", wanted.c_str(), " detected");
    return true;
}

bool Held(std::size_t button) {
    return JoystickState.rgbButtons[button] != 0 && (ButtonsHeldAcrossGap & (1u << button)) == 0;
}

// Bits 0 and 1 from the two buttons; the other bits stay as they are.
void SetAxisButtons(std::uint8_t& buttons, std::size_t down, std::size_t up) {
    buttons =
        static_cast<std::uint8_t>((buttons & ~0x03u) | (Held(down) ? 0x01u : 0u) | (Held(up) ? 0x02u : 0u));
}

} // namespace

void EnumerateJoysticks(JoystickListRecord& list) {
    list.devices.reset();
    list.count = 0;
    // A service that cannot be created finds no controller.
    if (!list.directInput && platform::CreateGameControllerService(&list.directInput) < 0) {
        list.directInput.reset();
    }
    if (list.directInput) {
        list.directInput->EnumDevices(platform::kGameControllerClass, EnumJoysticksCallback, &list,
                                      platform::kAllDevices);
    }
}

std::int32_t EnumJoysticksCallback(const platform::ControllerInstance* instance, void* context) {
    auto* list = static_cast<JoystickListRecord*>(context);
    if (instance == nullptr || list == nullptr || !list->directInput) {
        return platform::kEnumStop;
    }
    std::unique_ptr<platform::GameControllerDevice> device;
    if (list->directInput->CreateDevice(*instance, &device) < 0 || !device) {
        return platform::kEnumContinue;
    }
    // Shared access, also while the window is not in front. The results are
    // not examined: a device that fails here fails the probe of SelectJoystick.
    device->SetCooperativeLevel(platform::GetActiveWindowHandle(),
                                platform::kCooperativeNonExclusive | platform::kCooperativeBackground);
    device->SetDataFormat();
    // Before Acquire, as the system demands; a device that cannot announce
    // its changes is looked at every millisecond.
    device->SetEventNotification();
    device->Acquire();

    try {
        auto grown = std::make_unique<std::unique_ptr<platform::GameControllerDevice>[]>(list->count + 1);
        for (std::uint32_t i = 0; i < list->count; ++i) {
            grown[i] = std::move(list->devices[i]);
        }
        grown[list->count] = std::move(device);
        list->devices = std::move(grown);
        ++list->count;
    } catch (const std::bad_alloc&) {
        return platform::kEnumStop;
    }
    return platform::kEnumContinue;
}

std::int32_t SelectJoystick() {
    const platform::ProductText wanted = platform::ProductTextFromConfigured(JoystickName);
    SelectedJoystick = -1;
    SelectedReporting = {};
    SelectedJoystick = FindNamedJoystick(JoystickList, wanted, true);
    if (SelectedJoystick < 0) {
        PrintProduct("Joystick ", wanted.c_str(), " could not be found\n");
        ListAttachedJoysticks();
    }
    return SelectedJoystick;
}

void PollJoystick() {
    platform::ControllerResult result = platform::kDiErrNotAcquired;
    SelectedReporting.signal = {};
    SelectedReporting.changePending = false;
    if (JoystickLost.load(std::memory_order_relaxed) != 0) {
        if (RecoverJoystick()) {
            result = platform::kDiOk;
        }
    } else if (platform::GameControllerDevice* device = SelectedDevice()) {
        platform::ControllerResult pollAnswer = platform::kDiOk;
        result = ReadState(*device, &pollAnswer);
        if (IsLoss(result)) {
            MarkJoystickLost();
        } else if (result == platform::kDiOk) {
            NoteReporting(*device, pollAnswer);
        }
    }
    if (result < 0) {
        std::memset(JoystickState.rgbButtons, 0, sizeof JoystickState.rgbButtons);
    }
    // A button held across the gap counts again once it has been let go.
    ButtonsHeldAcrossGap &= HeldButtons();

    SetAxisButtons(RudderButtons, 0, 1);
    SetAxisButtons(ElevatorButtons, 2, 3);
    SetAxisButtons(AileronButtons, 4, 5);

    // The highest held centring button wins; with none held a started centring goes on.
    if (CenteringEnabled != 0) {
        if (Held(10)) {
            CenteringAxis = 3;
        } else if (Held(9)) {
            CenteringAxis = 2;
        } else if (Held(8)) {
            CenteringAxis = 1;
        }
    }
}
