/*
 * Backs a tool that lists game controllers and reports what their held buttons and hats would do.
 * ReadFinderSettings runs the application's own configuration readers on Pitchwork.cfg, with
 * console output sent to a scratch file, and copies the global state they fill into
 * FinderSettings. ButtonFinder::Open collects device instances through the Found callback and then
 * lets OpenOne open and probe each one into controllers_. Poll reads every readable controller and
 * describes changes through DescribeHeld and InputMeaning. RunButtonFinder ties these together,
 * polling until keepGoing() turns false.
 */
#include "tools/buttons/button_finder.h"

#include "app/app_state.h"
#include "app/config_file.h"
#include "app/console_output.h"
#include "app/extra_settings.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/scratch_file.h"

#include <cstdio>
#include <new>

namespace buttonfinder {

namespace {

constexpr std::uint32_t kPollPeriodMs = 10;

// Eight upper-case hex digits after "0x", e.g. a result of 5 gives "0x00000005"; the cast to
// unsigned shows a negative result as its bit pattern.
std::string Hex(platform::ControllerResult result) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

} // namespace

// Default settings have found false, so the bindings without a controller in DefaultBindings()
// apply, and the empty controller name matches them.
std::string ButtonMeaning(std::size_t button) {
    BoundInput input;
    input.number = static_cast<std::uint32_t>(button);
    return InputMeaning(input, {}, FinderSettings{});
}

FinderSettings ReadFinderSettings(const std::string& folder) {
    FinderSettings settings;
    // An empty folder means the current directory; otherwise the folder, the platform separator
    // and the file name are joined.
    const std::string path =
        folder.empty() ? std::string("Pitchwork.cfg") : folder + platform::kPathSeparator + "Pitchwork.cfg";
    std::FILE* file = std::fopen(path.c_str(), "r");
    // A missing file leaves found false and the default bindings in place.
    if (file == nullptr) {
        return settings;
    }
    // The readers echo what they read: keep it, for the refusal it may hold.
    std::FILE* echo = platform::OpenScratchFile();
    std::FILE* console = ConsoleStream;
    if (echo != nullptr) {
        ConsoleStream = echo;
    }
    // The readers fill globals, so the state is reset before reading and again at the end, once
    // the needed values have been copied out.
    ResetApplicationState();
    // Both readers work on the same open stream, the extra settings reading from wherever
    // ReadConfiguration left it, so this order has to stay.
    ConfigStream = file;
    ReadConfiguration();
    const bool taken = ReadExtraSettingsFromStream(file);
    ConfigStream = nullptr;
    (void)std::fclose(file);
    // The console stream is put back before the echo is read, so later output goes where it went
    // before.
    ConsoleStream = console;
    if (!taken && echo != nullptr) {
        const std::string text = platform::ReadFromStart(echo);
        // Only a refused file gets a problem: the text from the last "Pitchwork.cfg line " message
        // onward, or the whole echo when there is none, with trailing newlines removed.
        const std::size_t at = text.rfind("Pitchwork.cfg line ");
        settings.problem = at == std::string::npos ? text : text.substr(at);
        while (!settings.problem.empty() && settings.problem.back() == '\n') {
            settings.problem.pop_back();
        }
    }
    if (echo != nullptr) {
        (void)std::fclose(echo);
    }
    // found is set even for a refused file; its bindings are then a default-constructed table, not
    // DefaultBindings().
    settings.found = true;
    settings.lineOneName = JoystickName;
    settings.centring = CenteringEnabled != 0;
    settings.bindings = taken ? Bindings : BindingTable{};
    ResetApplicationState();
    return settings;
}

std::string InputMeaning(const BoundInput& input, const std::string& controller,
                         const FinderSettings& settings) {
    // Without a file any controller may become the one of line 1.
    const bool lineOne = !settings.found || controller == settings.lineOneName;
    // The first matching binding wins. A binding with no controller applies only to the line-1
    // controller, or to any controller when there is no file; a binding that names a controller
    // applies only to that name.
    for (const Binding& binding : settings.bindings.bindings) {
        const bool sameController =
            binding.input.controller.empty() ? lineOne : binding.input.controller == controller;
        // here takes the binding's controller so that SameInput is not decided by the controller,
        // which was checked just above.
        BoundInput here = input;
        here.controller = binding.input.controller;
        if (!sameController || !binding.input.SameInput(here)) {
            continue;
        }
        std::string meaning = ActionWords(binding.action);
        if (binding.action >= TrimAction::CentreRudder) {
            if (!settings.found) {
                meaning += " (with centring on)";
            } else if (!settings.centring) {
                meaning += " (not while line 11 of Pitchwork.cfg switches centring off)";
            }
        }
        return meaning;
    }
    return {};
}

std::string DescribeHeld(const ControllerInputs& held, std::size_t buttonCount, const std::string& controller,
                         const FinderSettings& settings) {
    // Same line-1 rule as InputMeaning; it decides both the fallback lookup and whether the pasted
    // value names the controller.
    const bool lineOne = !settings.found || controller == settings.lineOneName;
    std::string text;
    // Each entry is the input as a binding value, with no controller for the line-1 one and the
    // controller's name otherwise, then its meaning; entries are joined with "; ".
    auto describe = [&](BoundInput input) {
        std::string meaning = InputMeaning(input, controller, settings);
        if (meaning.empty()) {
            // Often the controller is not yet on line 1: say what the same input does there.
            const std::string there =
                lineOne ? std::string() : InputMeaning(input, settings.lineOneName, settings);
            meaning = there.empty() ? "not used by Pitchwork"
                                    : "not used by Pitchwork (on the line 1 controller: " + there + ")";
        }
        input.controller = lineOne ? std::string() : controller;
        text += text.empty() ? "" : "; ";
        text += BindingValueText(input) + ": " + meaning;
    };
    // Only buttons below both buttonCount and the bitset's size are tested; then each hat is
    // tested in each of its four directions.
    for (std::size_t button = 0; button < buttonCount && button < held.buttons.size(); ++button) {
        if (held.buttons.test(button)) {
            BoundInput input;
            input.number = static_cast<std::uint32_t>(button);
            describe(input);
        }
    }
    for (std::uint32_t hat = 0; hat < platform::kPovCount; ++hat) {
        for (std::uint32_t direction = 0; direction < 4; ++direction) {
            BoundInput input;
            input.kind = InputKind::Hat;
            input.number = hat;
            input.direction = static_cast<HatDirection>(direction);
            if (held.Has(input)) {
                describe(input);
            }
        }
    }
    return text.empty() ? "no button held" : text;
}

// Any non-zero byte counts as pressed; the buttons are described for an unnamed controller with no
// file, so the defaults apply.
std::string DescribeHeld(const std::uint8_t* buttons) {
    ControllerInputs held;
    for (std::size_t button = 0; button < platform::kJoystickButtonCount; ++button) {
        if (buttons[button] != 0) {
            held.buttons.set(button);
        }
    }
    return DescribeHeld(held, platform::kJoystickButtonCount, {}, FinderSettings{});
}

std::string DescribeResult(platform::ControllerResult result) {
    // Results not listed below are reported as "error" followed by the hex value.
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
    // A high surrogate followed by a low one is combined, e.g. 0xD83D then 0xDE00 give 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, which takes four UTF-8 bytes; name[i + 1] is at most the
    // terminator because name[i] is not.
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
        // The code point's size picks 1 to 4 bytes, e.g. 0xE9 (below 0x800) gives 0xC3 0xA9.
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
    // Elsewhere the product name is returned unchanged as narrow text.
    return name;
#endif
}

// context is the ButtonFinder passed to EnumDevices. Instances are only stored here and opened
// after enumeration ends; running out of memory stops the enumeration instead of letting the
// exception leave the callback.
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
    // Clearing both lists lets Open run again without keeping earlier devices.
    controllers_.clear();
    instances_.clear();
    const platform::ControllerResult created = platform::CreateGameControllerService(&service_);
    // A negative result is a failure, and a success that still leaves no service is treated the
    // same.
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

// Every instance adds exactly one entry, usable or not, so Listing numbers follow the enumeration
// order; an entry with a problem is skipped by Poll and not counted by Readable.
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
    // Without device information the controller stays unnamed, and Label and Listing leave the
    // name out.
    if (device.GetDeviceInfo(&information) >= 0) {
        controller.name = Utf8FromProduct(information.tszProductName);
        controller.named = true;
    }
    // The same set-up as the program's, so a device that fails here fails there.
    device.SetCooperativeLevel(platform::CooperativeWindowHandle(),
                               platform::kCooperativeNonExclusive | platform::kCooperativeBackground);
    // The extended state: every button a binding can name, and the hats.
    device.SetExtendedDataFormat();
    // Acquire's result is not checked by itself; the test read decides readability. When the
    // device gives no reason, an acquire error is reported in preference to the read's.
    const platform::ControllerResult acquired = device.Acquire();
    platform::ExtendedStateRecord state{};
    const platform::ControllerResult probed = device.GetDeviceState(platform::kExtendedStateSize, &state);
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
        // Counts the entries whose open and test read succeeded.
        count += controller.problem.empty() ? 1 : 0;
    }
    return count;
}

std::string ButtonFinder::Label(std::size_t index) const {
    const Controller& controller = controllers_[index];
    // Numbers start at 1: index 0 gives "Controller 1", followed by the quoted name when it has
    // one.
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

std::string ButtonFinder::Poll(const FinderSettings& settings) {
    std::string lines;
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        Controller& controller = controllers_[i];
        // Controllers that failed to open or to give a test read are never polled.
        if (!controller.problem.empty()) {
            continue;
        }
        platform::ExtendedStateRecord state{};
        const platform::ControllerResult read =
            controller.device->GetDeviceState(platform::kExtendedStateSize, &state);
        if (read != platform::kDiOk) {
            // A failing read is reported once until a read succeeds; failing then forces the next
            // good state to be printed even when nothing changed.
            if (!controller.failing) {
                std::string why = controller.device->AccessProblem();
                lines +=
                    Label(i) + ": cannot be read now: " + (why.empty() ? DescribeResult(read) : why) + "\n";
                controller.failing = true;
            }
            continue;
        }
        ControllerInputs held;
        for (std::size_t button = 0; button < platform::kExtendedButtonCount; ++button) {
            if (state.rgbButtons[button] != 0) {
                held.buttons.set(button);
            }
        }
        for (std::size_t hat = 0; hat < platform::kPovCount; ++hat) {
            // AddPovDirections turns each hat's raw POV value into held directions.
            AddPovDirections(hat, state.rgdwPOV[hat], &held);
        }
        // After a failed read the state is shown again, whatever it is.
        if (held.buttons != controller.held.buttons || held.hatDirections != controller.held.hatDirections ||
            controller.failing) {
            lines += Label(i) + ": " +
                     DescribeHeld(held, platform::kExtendedButtonCount, controller.name, settings) + "\n";
        }
        // The new state is kept whether or not it was printed, so the next poll compares against
        // it.
        controller.held = held;
        controller.failing = false;
    }
    return lines;
}

int RunButtonFinder(const std::function<void(const std::string&)>& print,
                    const std::function<bool()>& keepGoing, const FinderSettings& settings) {
    ButtonFinder finder;
    std::string problem;
    // The tool ends with 1 when the service fails, when no controller exists or when none can be
    // read; in the last two cases the listing is printed first.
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
    // A refused file is reported, but the tool still goes on polling.
    if (!settings.problem.empty()) {
        print("Pitchwork would refuse this Pitchwork.cfg: " + settings.problem + "\n");
    } else if (settings.found) {
        print("Each press shows what it does under this folder's Pitchwork.cfg.\n");
    }
    print("Press buttons to see their numbers as Pitchwork counts them; Ctrl+C ends.\n");
    // keepGoing is checked before every poll; changes are printed and the loop sleeps
    // kPollPeriodMs, returning 0 once keepGoing answers false.
    while (keepGoing()) {
        const std::string lines = finder.Poll(settings);
        if (!lines.empty()) {
            print(lines);
        }
        platform::SleepMilliseconds(kPollPeriodMs);
    }
    return 0;
}

} // namespace buttonfinder
