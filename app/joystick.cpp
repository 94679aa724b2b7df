#include "app/joystick.h"

#include "app/app_state.h"
#include "app/console_output.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>

JoystickListRecord JoystickList;
platform::JoystickStateRecord JoystickState = {};
platform::DeviceInformationRecord DeviceInformation;

namespace {

// Product names are wide on Windows and go through the wide printf with %ls
// (in C++, MinGW's %s in a wide format takes a narrow string). On Linux they
// are UTF-8 and share the narrow stream with every other message: a wide call
// after a narrow one on the same stream would fail.
#ifdef _WIN32
#define PW_PRODUCT_FORMAT(before, after) L"" before L"%ls" after
void PrintProduct(const wchar_t* format, const platform::ProductChar* name) {
    // A console that cannot be written to is nothing the program could report.
    (void)std::fwprintf(ConsoleStream, format, name);
    (void)std::fflush(ConsoleStream);
}
#else
#define PW_PRODUCT_FORMAT(before, after) before "%s" after
void PrintProduct(const char* format, const platform::ProductChar* name) {
    ConsolePrint(format, name);
}
#endif

void ListAttachedJoysticks() {
    ConsolePrint("Attached game controllers:\n");
    for (std::uint32_t i = 0; i < JoystickList.count; ++i) {
        platform::GameControllerDevice& device = *JoystickList.devices[i];
        if (device.GetDeviceInfo(&DeviceInformation) < 0) {
            continue;
        }
        PrintProduct(PW_PRODUCT_FORMAT("\"", "\""), DeviceInformation.tszProductName);
        const std::string problem = device.AccessProblem();
        if (!problem.empty()) {
            ConsolePrint(" (%s)", problem.c_str());
        }
        ConsolePrint("\n");
    }
}

bool Held(std::size_t button) {
    return JoystickState.rgbButtons[button] != 0;
}

// Bits 0 and 1 from the two buttons; the other bits stay as they are.
void SetAxisButtons(std::uint8_t& buttons, std::size_t down, std::size_t up) {
    buttons =
        static_cast<std::uint8_t>((buttons & ~0x03u) | (Held(down) ? 0x01u : 0u) | (Held(up) ? 0x02u : 0u));
}

} // namespace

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
    for (std::uint32_t i = 0; i < JoystickList.count; ++i) {
        platform::GameControllerDevice& device = *JoystickList.devices[i];
        if (device.GetDeviceState(platform::kJoystickStateSize, &JoystickState) != platform::kDiOk) {
            continue;
        }
        // A device that cannot name itself would be compared under the
        // previous device's name.
        if (device.GetDeviceInfo(&DeviceInformation) < 0) {
            continue;
        }
        if (std::basic_string_view<platform::ProductChar>(DeviceInformation.tszProductName) == wanted) {
            PrintProduct(PW_PRODUCT_FORMAT("Joystick ", " detected\n"), DeviceInformation.tszProductName);
            SelectedJoystick = static_cast<std::int32_t>(i);
        }
    }
    if (SelectedJoystick < 0) {
        PrintProduct(PW_PRODUCT_FORMAT("Joystick ", " could not be found\n"), wanted.c_str());
        ListAttachedJoysticks();
    }
    return SelectedJoystick;
}

void PollJoystick() {
    const bool selected =
        SelectedJoystick >= 0 && static_cast<std::uint32_t>(SelectedJoystick) < JoystickList.count;
    if (!selected || JoystickList.devices[static_cast<std::uint32_t>(SelectedJoystick)]->GetDeviceState(
                         platform::kJoystickStateSize, &JoystickState) < 0) {
        std::memset(JoystickState.rgbButtons, 0, sizeof JoystickState.rgbButtons);
    }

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
