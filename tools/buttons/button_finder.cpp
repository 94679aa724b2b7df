#include "tools/buttons/button_finder.h"

#include "platform/clock.h"

#include <cstdio>
#include <new>

namespace buttonfinder {

namespace {

constexpr std::uint32_t kPollPeriodMs = 10;

std::string Hex(platform::ControllerResult result) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

} // namespace

std::string ButtonMeaning(std::size_t button) {
    switch (button) {
    case 0:
        return "rudder trim down";
    case 1:
        return "rudder trim up";
    case 2:
        return "elevator trim down";
    case 3:
        return "elevator trim up";
    case 4:
        return "aileron trim down";
    case 5:
        return "aileron trim up";
    case 8:
        return "centre the rudder trim (with centring on)";
    case 9:
        return "centre the elevator trim (with centring on)";
    case 10:
        return "centre the aileron trim (with centring on)";
    default:
        return {};
    }
}

std::string DescribeHeld(const std::uint8_t* buttons) {
    std::string text;
    for (std::size_t button = 0; button < platform::kJoystickButtonCount; ++button) {
        if (buttons[button] == 0) {
            continue;
        }
        const std::string meaning = ButtonMeaning(button);
        text += text.empty() ? "" : "; ";
        text +=
            "button " + std::to_string(button) + ": " + (meaning.empty() ? "not used by Pitchwork" : meaning);
    }
    return text.empty() ? "no button held" : text;
}

std::string DescribeResult(platform::ControllerResult result) {
    const char* words = "error";
    switch (result) {
    case platform::kDiErrNotAcquired:
        words = "not acquired; another program may hold it exclusively";
        break;
    case platform::kDiErrInputLost:
        words = "input lost; it may have been unplugged";
        break;
    case platform::kDiErrAccessDenied:
        words = "access denied";
        break;
    case platform::kDiErrInvalidParam:
        words = "refused the request";
        break;
    case platform::kDiErrDeviceNotRegistered:
        words = "not registered with the system";
        break;
    case platform::kDiErrOutOfMemory:
        words = "out of memory";
        break;
    default:
        break;
    }
    return std::string(words) + " (" + Hex(result) + ")";
}

std::string Utf8FromProduct(const platform::ProductChar* name) {
#ifdef _WIN32
    std::string text;
    for (std::size_t i = 0; name[i] != 0; ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(name[i]);
        const auto next = static_cast<std::uint16_t>(name[i + 1]);
        if (code >= 0xD800 && code < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (code >> 18));
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
#else
    return name;
#endif
}

std::int32_t ButtonFinder::Found(const platform::ControllerInstance* instance, void* context) {
    auto* finder = static_cast<ButtonFinder*>(context);
    if (instance == nullptr) {
        return platform::kEnumContinue;
    }
    try {
        finder->instances_.push_back(*instance);
    } catch (const std::bad_alloc&) {
        return platform::kEnumStop;
    }
    return platform::kEnumContinue;
}

bool ButtonFinder::Open(std::string* problem) {
    controllers_.clear();
    instances_.clear();
    const platform::ControllerResult created = platform::CreateGameControllerService(&service_);
    if (created < 0 || !service_) {
        *problem = "The game-controller service cannot be started: " + DescribeResult(created);
        return false;
    }
    const platform::ControllerResult listed = service_->EnumDevices(
        platform::kGameControllerClass, &ButtonFinder::Found, this, platform::kAllDevices);
    if (listed < 0) {
        *problem = "The game controllers cannot be listed: " + DescribeResult(listed);
        return false;
    }
    // The list is taken whole first; each device is then set up as the
    // program's enumeration callback sets it up.
    for (const platform::ControllerInstance& instance : instances_) {
        OpenOne(instance);
    }
    return true;
}

void ButtonFinder::OpenOne(const platform::ControllerInstance& instance) {
    Controller controller;
    const platform::ControllerResult created = service_->CreateDevice(instance, &controller.device);
    if (created < 0 || !controller.device) {
        controller.device.reset();
        controller.problem = "cannot be opened: " + DescribeResult(created);
        controllers_.push_back(std::move(controller));
        return;
    }
    platform::GameControllerDevice& device = *controller.device;
    platform::DeviceInformationRecord information;
    if (device.GetDeviceInfo(&information) >= 0) {
        controller.name = Utf8FromProduct(information.tszProductName);
        controller.named = true;
    }
    // The same set-up as the program's, so a device that fails here fails there.
    device.SetCooperativeLevel(platform::CooperativeWindowHandle(),
                               platform::kCooperativeNonExclusive | platform::kCooperativeBackground);
    device.SetDataFormat();
    const platform::ControllerResult acquired = device.Acquire();
    platform::JoystickStateRecord state{};
    const platform::ControllerResult probed = device.GetDeviceState(platform::kJoystickStateSize, &state);
    if (probed != platform::kDiOk) {
        std::string why = device.AccessProblem();
        if (why.empty()) {
            why = DescribeResult(acquired < 0 ? acquired : probed);
        }
        controller.problem = "cannot be read: " + why;
    }
    controllers_.push_back(std::move(controller));
}

std::size_t ButtonFinder::Readable() const {
    std::size_t count = 0;
    for (const Controller& controller : controllers_) {
        count += controller.problem.empty() ? 1 : 0;
    }
    return count;
}

std::string ButtonFinder::Label(std::size_t index) const {
    const Controller& controller = controllers_[index];
    std::string label = "Controller " + std::to_string(index + 1);
    if (controller.named) {
        label += " \"" + controller.name + "\"";
    }
    return label;
}

std::string ButtonFinder::Listing() const {
    if (controllers_.empty()) {
        return "No joysticks connected\n";
    }
    std::string text = "Game controllers (put the name between the quotes, exactly, after the = on line 1 "
                       "of Pitchwork.cfg):\n";
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        const Controller& controller = controllers_[i];
        text += Label(i) + "\n";
        if (controller.named) {
            text += "    line 1 of Pitchwork.cfg: Joystick=" + controller.name + "\n";
        } else if (controller.device) {
            text += "    it does not tell its name\n";
        }
        if (!controller.problem.empty()) {
            text += "    " + controller.problem + "\n";
        }
    }
    return text;
}

std::string ButtonFinder::Poll() {
    std::string lines;
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        Controller& controller = controllers_[i];
        if (!controller.problem.empty()) {
            continue;
        }
        platform::JoystickStateRecord state{};
        const platform::ControllerResult read =
            controller.device->GetDeviceState(platform::kJoystickStateSize, &state);
        if (read != platform::kDiOk) {
            if (!controller.failing) {
                std::string why = controller.device->AccessProblem();
                lines +=
                    Label(i) + ": cannot be read now: " + (why.empty() ? DescribeResult(read) : why) + "\n";
                controller.failing = true;
            }
            continue;
        }
        std::array<bool, platform::kJoystickButtonCount> held{};
        for (std::size_t button = 0; button < held.size(); ++button) {
            held[button] = state.rgbButtons[button] != 0;
        }
        // After a failed read the state is shown again, whatever it is.
        if (held != controller.held || controller.failing) {
            lines += Label(i) + ": " + DescribeHeld(state.rgbButtons) + "\n";
        }
        controller.held = held;
        controller.failing = false;
    }
    return lines;
}

int RunButtonFinder(const std::function<void(const std::string&)>& print,
                    const std::function<bool()>& keepGoing) {
    ButtonFinder finder;
    std::string problem;
    if (!finder.Open(&problem)) {
        print(problem + "\n");
        return 1;
    }
    print(finder.Listing());
    if (finder.Count() == 0) {
        return 1;
    }
    if (finder.Readable() == 0) {
        print("None of them can be read, so no buttons can be shown.\n");
        return 1;
    }
    print("Press buttons to see their numbers as Pitchwork counts them; Ctrl+C ends.\n");
    while (keepGoing()) {
        const std::string lines = finder.Poll();
        if (!lines.empty()) {
            print(lines);
        }
        platform::SleepMilliseconds(kPollPeriodMs);
    }
    return 0;
}

} // namespace buttonfinder
