#include "app/joystick.h"

#include "app/app_state.h"
#include "app/console_output.h"
#include "app/loop_timing.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

JoystickListRecord JoystickList;
platform::JoystickStateRecord JoystickState = {};
platform::DeviceInformationRecord DeviceInformation;
std::vector<WatchedController> WatchedControllers;

namespace {

// Prints before, the product name and after. On Windows product names are
// wide: a console gets them as they are, a file or pipe gets their UTF-8
// bytes (the C runtime's wide printf would stop at the first character its
// locale cannot convert). On Linux they are UTF-8 already.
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

// Read when a binding needs buttons beyond the 80-byte state; its own record
// keeps it off the stack.
platform::ExtendedStateRecord ExtendedState = {};

// The controller each binding of the table in force names (an index of
// WatchedControllers), or -1 for one that is not watched.
std::vector<int> BindingController;

void ResolveBindings() {
    BindingController.assign(Bindings.bindings.size(), -1);
    for (std::size_t i = 0; i < Bindings.bindings.size(); ++i) {
        const std::string& name = Bindings.bindings[i].input.controller;
        for (std::size_t k = 0; k < WatchedControllers.size(); ++k) {
            if ((name.empty() && k == 0) ||
                (!name.empty() && k > 0 && WatchedControllers[k].configuredName == name)) {
                BindingController[i] = static_cast<int>(k);
            }
        }
    }
}

// A poll before start-up named the controllers (as in tests that select by
// hand) watches the line 1 controller alone.
void EnsureLineOneWatched() {
    if (WatchedControllers.empty()) {
        WatchedControllers.emplace_back();
        WatchedControllers[0].configuredName = JoystickName;
        ResolveBindings();
    }
}

// Every state read: a polled device takes a fresh reading first; the others
// answer that there was nothing to do. The inputs it shows go to held.
platform::ControllerResult ReadState(platform::GameControllerDevice& device, ControllerInputs* held,
                                     platform::ControllerResult* pollAnswer = nullptr) {
    const platform::ControllerResult answer = device.Poll();
    if (pollAnswer != nullptr) {
        *pollAnswer = answer;
    }
    const bool extended = NeedsExtendedState();
    const platform::ControllerResult result =
        extended ? device.GetDeviceState(platform::kExtendedStateSize, &ExtendedState)
                 : device.GetDeviceState(platform::kJoystickStateSize, &JoystickState);
    if (result != platform::kDiOk || held == nullptr) {
        return result;
    }
    held->Clear();
    const std::uint8_t* buttons = extended ? ExtendedState.rgbButtons : JoystickState.rgbButtons;
    const std::size_t count = extended ? platform::kExtendedButtonCount : platform::kJoystickButtonCount;
    for (std::size_t button = 0; button < count; ++button) {
        if (buttons[button] != 0) {
            held->buttons.set(button);
        }
    }
    const std::uint32_t* povs = extended ? ExtendedState.rgdwPOV : JoystickState.rgdwPOV;
    for (std::size_t hat = 0; hat < platform::kPovCount; ++hat) {
        AddPovDirections(hat, povs[hat], held);
    }
    return result;
}

// After a good read of a device. A device that must be polled does not set
// its signal for a change, whatever it was asked.
void NoteReporting(const platform::GameControllerDevice& device, platform::ControllerResult pollAnswer,
                   JoystickReporting& reporting) {
    const platform::Waitable signal = device.InputSignal();
    reporting.announces = pollAnswer == platform::kDiNoEffect && signal.Present();
    if (reporting.announces) {
        reporting.signal = signal;
        reporting.changePending = device.StatePending();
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

platform::GameControllerDevice* DeviceOf(std::size_t index) {
    return index == 0 ? SelectedDevice() : WatchedControllers[index].device.get();
}

// Probes every device of the list and answers the index of the last one
// named wanted (-1 for none), its inputs in held. With announce, every match
// says so.
std::int32_t FindNamedJoystick(const JoystickListRecord& list, const platform::ProductText& wanted,
                               bool announce, ControllerInputs* held) {
    std::int32_t found = -1;
    ControllerInputs inputs;
    for (std::uint32_t i = 0; i < list.count; ++i) {
        platform::GameControllerDevice& device = *list.devices[i];
        if (ReadState(device, &inputs) != platform::kDiOk) {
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
            *held = inputs;
        }
    }
    return found;
}

void MarkJoystickLost(std::size_t index) {
    WatchedController& controller = WatchedControllers[index];
    controller.lost = true;
    controller.searchTime = Timing->timeGetTime();
    if (index == 0) {
        JoystickLost.store(1, std::memory_order_relaxed);
    }
    PrintProduct("\nJoystick ", platform::ProductTextFromConfigured(controller.configuredName).c_str(),
                 " lost");
}

// Once a second while a controller is lost: true when it is back, its first
// inputs (the baseline) in held.
bool RecoverJoystick(std::size_t index) {
    WatchedController& controller = WatchedControllers[index];
    const std::uint32_t now = Timing->timeGetTime();
    if (now - controller.searchTime < kJoystickSearchPeriodMs) {
        return false;
    }
    controller.searchTime = now;
    const platform::ProductText wanted = platform::ProductTextFromConfigured(controller.configuredName);
    // A controller plugged back where it was answers on its old handle; one
    // that comes back elsewhere is a device of a fresh list, which replaces
    // the old one only then.
    platform::GameControllerDevice* device = DeviceOf(index);
    if (device == nullptr || device->Acquire() < 0 ||
        ReadState(*device, &controller.held) != platform::kDiOk) {
        JoystickListRecord fresh;
        fresh.directInput = std::move(JoystickList.directInput);
        EnumerateJoysticks(fresh);
        const std::int32_t found = FindNamedJoystick(fresh, wanted, false, &controller.held);
        if (found < 0) {
            JoystickList.directInput = std::move(fresh.directInput);
            return false;
        }
        if (index == 0) {
            JoystickList = std::move(fresh);
            SelectedJoystick = found;
        } else {
            controller.device = fresh.devices[static_cast<std::uint32_t>(found)];
            JoystickList.directInput = std::move(fresh.directInput);
        }
    }
    controller.lost = false;
    if (index == 0) {
        JoystickLost.store(0, std::memory_order_relaxed);
    }
    // What is held now was pressed before or during the gap: no new press.
    controller.heldAcrossGap = controller.held;
    PrintProduct("\nJoystick ", wanted.c_str(), " detected");
    return true;
}

void PollController(std::size_t index) {
    WatchedController& controller = WatchedControllers[index];
    platform::ControllerResult result = platform::kDiErrNotAcquired;
    controller.reporting.signal = {};
    controller.reporting.changePending = false;
    if (controller.lost) {
        if (RecoverJoystick(index)) {
            result = platform::kDiOk;
        }
    } else if (platform::GameControllerDevice* device = DeviceOf(index)) {
        platform::ControllerResult pollAnswer = platform::kDiOk;
        result = ReadState(*device, &controller.held, &pollAnswer);
        if (IsLoss(result)) {
            MarkJoystickLost(index);
        } else if (result == platform::kDiOk) {
            NoteReporting(*device, pollAnswer, controller.reporting);
        }
    }
    if (result < 0) {
        controller.held.Clear();
    }
    // An input held across the gap counts again once it has been let go.
    controller.heldAcrossGap.KeepOnlyThoseIn(controller.held);
}

// Bits 0 and 1 from the two actions; the other bits stay as they are.
void SetAxisButtons(std::uint8_t& buttons, bool down, bool up) {
    buttons = static_cast<std::uint8_t>((buttons & ~0x03u) | (down ? 0x01u : 0u) | (up ? 0x02u : 0u));
}

std::string HatList(std::uint32_t hats) {
    std::string text;
    for (std::uint32_t hat = 0; hat < 32; ++hat) {
        if ((hats & (1u << hat)) != 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(hat);
        }
    }
    return text;
}

// What is wrong with binding an input to a controller with these capabilities; empty when nothing.
std::string CheckInput(const BoundInput& input, const std::string& name,
                       const platform::ControllerCapabilities& capabilities) {
    const std::string who = "\"" + name + "\"";
    if (input.kind == InputKind::Button) {
        if (input.number < capabilities.buttons) {
            return {};
        }
        return who + " has no button " + std::to_string(input.number) +
               (capabilities.buttons == 0
                    ? "; it has no buttons"
                    : "; its buttons are button 0 to button " + std::to_string(capabilities.buttons - 1)) +
               " (counted from 0; pitchwork-buttons shows each button's number)";
    }
    if (input.number < 32 && (capabilities.hats & (1u << input.number)) != 0) {
        return {};
    }
    const std::string hats = HatList(capabilities.hats);
    return who + " has no hat " + std::to_string(input.number) +
           (hats.empty() ? "; it has no hats" : "; its hats are numbered " + hats) +
           " (counted from 0; pitchwork-buttons shows each hat's number)";
}

} // namespace

bool ControllerInputs::Has(const BoundInput& input) const {
    if (input.kind == InputKind::Button) {
        return input.number < platform::kExtendedButtonCount && buttons.test(input.number);
    }
    return input.number < platform::kPovCount &&
           (hatDirections & (1u << (4 * input.number + static_cast<std::uint32_t>(input.direction)))) != 0;
}

void ControllerInputs::Add(const BoundInput& input) {
    if (input.kind == InputKind::Button) {
        if (input.number < platform::kExtendedButtonCount) {
            buttons.set(input.number);
        }
    } else if (input.number < platform::kPovCount) {
        hatDirections |= 1u << (4 * input.number + static_cast<std::uint32_t>(input.direction));
    }
}

void AddPovDirections(std::size_t hat, std::uint32_t pov, ControllerInputs* inputs) {
    if ((pov & 0xFFFFu) == 0xFFFFu || hat >= platform::kPovCount) {
        return;
    }
    // A diagonal holds both of its directions; exactly right holds right alone.
    const std::uint32_t angle = pov % 36000;
    const bool up = angle > 27000 || angle < 9000;
    const bool right = angle > 0 && angle < 18000;
    const bool down = angle > 9000 && angle < 27000;
    const bool left = angle > 18000;
    const bool directions[] = {up, right, down, left}; // in the order of HatDirection
    for (std::uint32_t direction = 0; direction < 4; ++direction) {
        if (directions[direction]) {
            inputs->hatDirections |= 1u << (4 * hat + direction);
        }
    }
}

void ResetWatchedControllers() {
    WatchedControllers.clear();
    BindingController.clear();
}

bool NeedsExtendedState() {
    for (const Binding& binding : Bindings.bindings) {
        if (binding.input.kind == InputKind::Button &&
            binding.input.number >= platform::kJoystickButtonCount) {
            return true;
        }
    }
    return false;
}

bool FindBoundControllers() {
    EnsureLineOneWatched();
    for (const Binding& binding : Bindings.bindings) {
        const std::string& name = binding.input.controller;
        bool known = name.empty();
        for (std::size_t k = 1; k < WatchedControllers.size() && !known; ++k) {
            known = WatchedControllers[k].configuredName == name;
        }
        if (known) {
            continue;
        }
        WatchedController controller;
        controller.configuredName = name;
        const platform::ProductText wanted = platform::ProductTextFromConfigured(name);
        const std::int32_t found = FindNamedJoystick(JoystickList, wanted, true, &controller.held);
        if (found >= 0) {
            controller.device = JoystickList.devices[static_cast<std::uint32_t>(found)];
        } else {
            PrintProduct("Joystick ", wanted.c_str(),
                         " could not be found; Pitchwork looks for it every second\n");
            controller.lost = true;
            controller.searchTime = Timing->timeGetTime();
        }
        WatchedControllers.push_back(std::move(controller));
    }
    ResolveBindings();
    if (!Bindings.fromFile) {
        return true;
    }
    for (std::size_t i = 0; i < Bindings.bindings.size(); ++i) {
        const Binding& binding = Bindings.bindings[i];
        const int index = BindingController[i];
        platform::GameControllerDevice* device =
            index >= 0 ? DeviceOf(static_cast<std::size_t>(index)) : nullptr;
        platform::ControllerCapabilities capabilities;
        if (device == nullptr || device->GetCapabilities(&capabilities) < 0) {
            continue; // missing now: an input it turns out not to have never holds
        }
        const std::string problem = CheckInput(
            binding.input, WatchedControllers[static_cast<std::size_t>(index)].configuredName, capabilities);
        if (!problem.empty()) {
            ConsolePrint("Pitchwork.cfg line %d: %s\n", binding.input.line, problem.c_str());
            return false;
        }
    }
    return true;
}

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
    // not examined here: a device that fails here fails the probe of
    // SelectJoystick, and the list of attached controllers names the refusal.
    device->SetCooperativeLevel(platform::CooperativeWindowHandle(),
                                platform::kCooperativeNonExclusive | platform::kCooperativeBackground);
    if (NeedsExtendedState()) {
        device->SetExtendedDataFormat();
    } else {
        device->SetDataFormat();
    }
    // Before Acquire, as the system demands; a device that cannot announce
    // its changes is looked at every millisecond.
    device->SetEventNotification();
    device->Acquire();

    try {
        auto grown = std::make_unique<std::shared_ptr<platform::GameControllerDevice>[]>(list->count + 1);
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
    ResetWatchedControllers();
    EnsureLineOneWatched();
    SelectedJoystick = FindNamedJoystick(JoystickList, wanted, true, &WatchedControllers[0].held);
    if (SelectedJoystick < 0) {
        PrintProduct("Joystick ", wanted.c_str(), " could not be found\n");
        ListAttachedJoysticks();
    }
    return SelectedJoystick;
}

void PollJoystick() {
    EnsureLineOneWatched();
    for (std::size_t index = 0; index < WatchedControllers.size(); ++index) {
        PollController(index);
    }

    bool held[kTrimActionCount] = {};
    for (std::size_t i = 0; i < Bindings.bindings.size(); ++i) {
        const int index = BindingController[i];
        if (index < 0) {
            continue;
        }
        const WatchedController& controller = WatchedControllers[static_cast<std::size_t>(index)];
        const BoundInput& input = Bindings.bindings[i].input;
        if (controller.held.Has(input) && !controller.heldAcrossGap.Has(input)) {
            held[static_cast<std::size_t>(Bindings.bindings[i].action)] = true;
        }
    }
    auto action = [&held](TrimAction which) { return held[static_cast<std::size_t>(which)]; };

    SetAxisButtons(RudderButtons, action(TrimAction::RudderDown), action(TrimAction::RudderUp));
    SetAxisButtons(ElevatorButtons, action(TrimAction::ElevatorDown), action(TrimAction::ElevatorUp));
    SetAxisButtons(AileronButtons, action(TrimAction::AileronDown), action(TrimAction::AileronUp));

    // The aileron's centring wins over the elevator's, which wins over the
    // rudder's; with none held a started centring goes on.
    if (CenteringEnabled != 0) {
        if (action(TrimAction::CentreAileron)) {
            CenteringAxis = 3;
        } else if (action(TrimAction::CentreElevator)) {
            CenteringAxis = 2;
        } else if (action(TrimAction::CentreRudder)) {
            CenteringAxis = 1;
        }
    }
}
