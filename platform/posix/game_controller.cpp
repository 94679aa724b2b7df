// Game controllers through the kernel's evdev interface.
//
// Devices are the eventN entries of /sys/class/input in ascending N; one is a
// game controller when the kernel's joystick interface would take it (what
// jstest shows): joystick, gamepad or further joystick buttons, or joystick
// axes with buttons, but no touchpad, tablet or accelerometer. Buttons are
// numbered as that interface numbers them: the key codes from 0x120 up to
// 0x2ff first, then those from 0x100 to 0x11f. Acquire opens
// /dev/input/eventN read-only and non-blocking; GetDeviceState drains the
// pending events into the 80-byte joystick state or the extended one; the
// open node is the device's input signal. Hat N is ABS_HAT{N}X and
// ABS_HAT{N}Y: negative Y up, positive Y down, negative X left, positive X
// right. PITCHWORK_INPUT_ROOT, when set, is put in front of
// both trees.

#include "platform/game_controller.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <system_error>
#include <vector>

namespace platform {

namespace {

constexpr unsigned kKeyCodeCount = KEY_MAX + 1;
static_assert(kKeyCodeCount == 0x300);
using KeyBits = std::bitset<kKeyCodeCount>;
using AxisBits = std::bitset<ABS_CNT>;
using PropertyBits = std::bitset<INPUT_PROP_CNT>;
using ButtonMap = std::array<std::int16_t, kKeyCodeCount>; // key code -> button index, -1 none

// Sysfs attributes are small; anything larger is not what we look for.
constexpr std::streamsize kMaxAttributeSize = std::streamsize{64} * 1024;

bool ReadAttribute(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text->clear();
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text->append(buffer, static_cast<std::size_t>(in.gcount()));
        if (static_cast<std::streamsize>(text->size()) > kMaxAttributeSize) {
            return false;
        }
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The kernel's bitmap text: 64-bit words in hexadecimal, the most significant
// first, separated by blanks. Anything else is no bitmap.
template <std::size_t Count> bool ParseBitmap(const std::string& text, std::bitset<Count>* bits) {
    std::vector<std::uint64_t> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word.size() > 16) {
            return false;
        }
        std::uint64_t value = 0;
        for (char c : word) {
            const int digit = HexDigit(c);
            if (digit < 0) {
                return false;
            }
            value = (value << 4) | static_cast<std::uint64_t>(digit);
        }
        words.push_back(value);
    }
    bits->reset();
    std::size_t base = 0;
    for (auto it = words.rbegin(); it != words.rend() && base < Count; ++it, base += 64) {
        for (unsigned bit = 0; bit < 64 && base + bit < Count; ++bit) {
            if ((*it >> bit) & 1u) {
                bits->set(base + bit);
            }
        }
    }
    return true;
}

bool AnyInRange(const KeyBits& keys, unsigned first, unsigned last) {
    for (unsigned code = first; code <= last; ++code) {
        if (keys.test(code)) {
            return true;
        }
    }
    return false;
}

struct Capabilities {
    KeyBits keys;
    AxisBits axes;
    PropertyBits properties;
};

bool IsGameController(const Capabilities& device) {
    const KeyBits& keys = device.keys;
    // Touchpads, tablets and accelerometers have axes and buttons too.
    const bool tool = AnyInRange(keys, BTN_TOOL_PEN, BTN_TOOL_QUINTTAP) ||
                      AnyInRange(keys, BTN_TOOL_DOUBLETAP, BTN_TOOL_QUADTAP);
    if (keys.test(BTN_TOUCH) || tool || device.properties.test(INPUT_PROP_ACCELEROMETER)) {
        return false;
    }
    const bool joystickButtons =
        AnyInRange(keys, 0x120, 0x12f) || AnyInRange(keys, 0x130, 0x13f) || AnyInRange(keys, 0x2c0, 0x2e7);
    const bool joystickAxes =
        device.axes.test(ABS_X) || device.axes.test(ABS_WHEEL) || device.axes.test(ABS_THROTTLE);
    // The pointer of a virtual machine or remote console: X, Y and the three
    // mouse buttons, nothing else.
    const bool absoluteMouse = device.axes == AxisBits{}.set(ABS_X).set(ABS_Y) &&
                               keys == KeyBits{}.set(BTN_LEFT).set(BTN_RIGHT).set(BTN_MIDDLE);
    return joystickButtons || (joystickAxes && !absoluteMouse && AnyInRange(keys, BTN_MISC, KEY_MAX));
}

ButtonMap NumberButtons(const KeyBits& keys) {
    ButtonMap map;
    map.fill(-1);
    int next = 0;
    auto number = [&](unsigned first, unsigned last) {
        for (unsigned code = first; code <= last && next < static_cast<int>(kExtendedButtonCount); ++code) {
            if (keys.test(code)) {
                map[code] = static_cast<std::int16_t>(next++);
            }
        }
    };
    number(BTN_JOYSTICK, KEY_MAX);
    number(BTN_MISC, BTN_JOYSTICK - 1);
    return map;
}

// "eventN" with N in decimal and nothing else.
bool EventNumber(const char* entry, unsigned* number) {
    if (std::strncmp(entry, "event", 5) != 0 || entry[5] == '\0') {
        return false;
    }
    unsigned long value = 0;
    for (const char* p = entry + 5; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 0xFFFFFFFFul) {
            return false;
        }
    }
    *number = static_cast<unsigned>(value);
    return true;
}

constexpr unsigned kFirstHatAxis = ABS_HAT0X;
static_assert(ABS_HAT3Y == kFirstHatAxis + 2 * kPovCount - 1);

// Bit N for each hat N that has an axis.
std::uint32_t HatsOf(const AxisBits& axes) {
    std::uint32_t hats = 0;
    for (unsigned hat = 0; hat < kPovCount; ++hat) {
        if (axes.test(kFirstHatAxis + 2 * hat) || axes.test(kFirstHatAxis + 2 * hat + 1)) {
            hats |= 1u << hat;
        }
    }
    return hats;
}

struct EvdevController {
    unsigned number = 0;
    std::string name;
    ButtonMap buttons{};
    std::uint32_t buttonCount = 0;
    std::uint32_t hats = 0;
};

void StoreLittleEndian32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

constexpr std::uint8_t kHeld = 0x80;

// What the device tracks between reads, one slot per input that can be held:
// the buttons, then the four directions of each hat.
enum HatDirectionSlot : std::size_t { kHatUp, kHatRight, kHatDown, kHatLeft };
constexpr std::size_t kFirstHatSlot = kExtendedButtonCount;
constexpr std::size_t kSlotCount = kFirstHatSlot + 4 * kPovCount;

// The hundredths of a degree a hat reports for the directions it holds.
std::uint32_t PovFromDirections(bool up, bool right, bool down, bool left) {
    const int x = (right ? 1 : 0) - (left ? 1 : 0);
    const int y = (down ? 1 : 0) - (up ? 1 : 0);
    static constexpr std::uint32_t kAngles[3][3] = {
        // x = -1, 0, 1
        {31500, 0, 4500},           // y = -1 (up)
        {27000, kPovCentred, 9000}, // y = 0
        {22500, 18000, 13500},      // y = 1 (down)
    };
    return kAngles[y + 1][x + 1];
}

class EvdevDevice final : public GameControllerDevice {
public:
    EvdevDevice(EvdevController controller, std::string nodePath)
        : controller_(std::move(controller)), nodePath_(std::move(nodePath)) {}
    ~EvdevDevice() override { Close(); }
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;

    ControllerResult SetCooperativeLevel(WindowHandle, std::uint32_t) override { return kDiOk; }

    ControllerResult SetDataFormat() override { return SetFormat(kJoystickStateSize); }
    ControllerResult SetExtendedDataFormat() override { return SetFormat(kExtendedStateSize); }

    ControllerResult GetCapabilities(ControllerCapabilities* capabilities) override {
        if (capabilities == nullptr) {
            return kDiErrInvalidParam;
        }
        capabilities->buttons = controller_.buttonCount;
        capabilities->hats = controller_.hats;
        return kDiOk;
    }

    ControllerResult Acquire() override {
        if (stateSize_ == 0) {
            return kDiErrInvalidParam;
        }
        if (fd_ >= 0) {
            return kDiNoEffect;
        }
        // Once gone, the node's number may by now belong to another device.
        if (gone_) {
            return kDiErrUnplugged;
        }
        fd_ = open(nodePath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            openError_ = errno;
            return openError_ == EACCES || openError_ == EPERM ? kDiErrAccessDenied : kDiErrGeneric;
        }
        openError_ = 0;
        pendingBytes_ = 0;
        discarding_ = false;
        ClearButtons();
        canQueryKeys_ = QueryKeys();
        QueryHats();
        return kDiOk;
    }

    ControllerResult GetDeviceState(std::uint32_t size, void* state) override {
        // Before a format is set, nothing is acquired either.
        if ((stateSize_ != 0 && size != stateSize_) || state == nullptr) {
            return kDiErrInvalidParam;
        }
        if (fd_ < 0) {
            return kDiErrNotAcquired;
        }
        // A short press that the previous read showed as held still owes its
        // release: a press arriving now comes after it, and shows after it.
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            if (reportedHeld_[slot] && !held_[slot]) {
                releasedSincePoll_[slot] = true;
            }
        }
        if (!Drain()) {
            Close();
            gone_ = true;
            return kDiErrInputLost;
        }
        // No press between two polls is lost, and each poll shows at most one
        // change per input: one pressed since the previous poll reads as held
        // once, even when it was released again; one that the previous poll
        // showed held and that was released and pressed again reads as
        // released now and held at the next poll.
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            bool shown = held_[slot];
            if (reportedHeld_[slot] && releasedSincePoll_[slot]) {
                shown = false;
                pressOwed_[slot] = pressedAfterRelease_[slot];
            } else {
                if (pressedSincePoll_[slot] || pressOwed_[slot]) {
                    shown = true;
                }
                pressOwed_[slot] = false;
            }
            reportedHeld_[slot] = shown;
        }
        ClearSincePoll();

        // Axes and sliders are not read: they stay 0.
        ExtendedStateRecord shown{};
        for (std::size_t pov = 0; pov < kPovCount; ++pov) {
            const bool* hat = &reportedHeld_[kFirstHatSlot + 4 * pov];
            shown.rgdwPOV[pov] = PovFromDirections(hat[kHatUp], hat[kHatRight], hat[kHatDown], hat[kHatLeft]);
        }
        for (std::size_t button = 0; button < kExtendedButtonCount; ++button) {
            shown.rgbButtons[button] = reportedHeld_[button] ? kHeld : 0;
        }
        // The 80-byte state is the extended one up to its 32nd button.
        std::memcpy(state, &shown, size);
        return kDiOk;
    }

    ControllerResult Poll() override { return fd_ >= 0 ? kDiNoEffect : kDiErrNotAcquired; }

    ControllerResult SetEventNotification() override {
        notify_ = true;
        return kDiOk;
    }

    // The node itself: readable while events wait to be read.
    Waitable InputSignal() const override { return notify_ && fd_ >= 0 ? Waitable{fd_} : Waitable{}; }

    // A press and its release read together show as held now and released at
    // the next read; a release and a new press, as released now and held next.
    bool StatePending() const override {
        if (fd_ < 0) {
            return false;
        }
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            if (pressOwed_[slot] || held_[slot] != reportedHeld_[slot]) {
                return true;
            }
        }
        return false;
    }

    ControllerResult GetDeviceInfo(DeviceInformationRecord* information) override {
        if (information == nullptr || information->dwSize != kDeviceInformationSize) {
            return kDiErrInvalidParam;
        }
        // Cut a long name where a character starts, never inside one.
        std::size_t length = controller_.name.size();
        if (length > kProductNameLength - 1) {
            length = kProductNameLength - 1;
            while (length > 0 && (static_cast<unsigned char>(controller_.name[length]) & 0xC0) == 0x80) {
                --length;
            }
        }
        std::memcpy(information->tszProductName, controller_.name.data(), length);
        information->tszProductName[length] = '\0';
        return kDiOk;
    }

    std::string AccessProblem() const override {
        if (openError_ == 0) {
            return {};
        }
        std::string text = "cannot open " + nodePath_ + ": " + std::generic_category().message(openError_);
        if (openError_ == EACCES || openError_ == EPERM) {
            text += "; this user needs read access to it";
        }
        return text;
    }

private:
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    ControllerResult SetFormat(std::uint32_t size) {
        // As the system: the format cannot change while the device is acquired.
        if (fd_ >= 0) {
            return kDiErrAcquired;
        }
        stateSize_ = size;
        return kDiOk;
    }

    void ClearButtons() {
        held_.fill(false);
        ClearSincePoll();
        reportedHeld_.fill(false);
        pressOwed_.fill(false);
    }

    void ClearSincePoll() {
        pressedSincePoll_.fill(false);
        releasedSincePoll_.fill(false);
        pressedAfterRelease_.fill(false);
    }

    // Takes the held keys from the kernel; false where the node cannot tell
    // (not an evdev device, as in tests).
    bool QueryKeys() {
        std::uint8_t keys[kKeyCodeCount / 8] = {};
        if (ioctl(fd_, EVIOCGKEY(sizeof keys), keys) < 0) {
            return false;
        }
        for (unsigned code = 0; code < kKeyCodeCount; ++code) {
            const int button = controller_.buttons[code];
            if (button >= 0) {
                held_[static_cast<std::size_t>(button)] = ((keys[code / 8] >> (code % 8)) & 1u) != 0;
            }
        }
        return true;
    }

    // Takes the hats' positions from the kernel, where it can tell.
    void QueryHats() {
        for (unsigned hat = 0; hat < kPovCount; ++hat) {
            if ((controller_.hats & (1u << hat)) == 0) {
                continue;
            }
            for (unsigned axis = 0; axis < 2; ++axis) {
                input_absinfo info{};
                if (ioctl(fd_, EVIOCGABS(kFirstHatAxis + 2 * hat + axis), &info) == 0) {
                    SetHatAxis(hat, axis == 0, info.value, false);
                }
            }
        }
    }

    // One slot held or released; with latch, as a change the next read must show.
    void SetSlot(std::size_t slot, bool held, bool latch) {
        if (held == held_[slot]) {
            return;
        }
        held_[slot] = held;
        if (!latch) {
            return;
        }
        if (!held) {
            releasedSincePoll_[slot] = true;
        } else {
            pressedSincePoll_[slot] = true;
            pressedAfterRelease_[slot] = releasedSincePoll_[slot];
        }
    }

    void SetHatAxis(unsigned hat, bool horizontal, std::int32_t value, bool latch) {
        const std::size_t first = kFirstHatSlot + 4 * hat;
        const std::size_t negative = first + (horizontal ? kHatLeft : kHatUp);
        const std::size_t positive = first + (horizontal ? kHatRight : kHatDown);
        // The release first: a hat moved across keeps one direction at a time.
        SetSlot(value < 0 ? positive : negative, false, latch);
        SetSlot(value < 0 ? negative : positive, value != 0, latch);
    }

    void Apply(const input_event& event) {
        if (discarding_) {
            // After lost events the kernel's key state is the truth; what
            // arrives up to the next report is stale.
            if (event.type == EV_SYN && event.code == SYN_REPORT) {
                discarding_ = false;
                QueryKeys();
                QueryHats();
            }
            return;
        }
        if (event.type == EV_SYN && event.code == SYN_DROPPED) {
            // Where the kernel cannot be asked, the events that follow are
            // the best there is.
            discarding_ = canQueryKeys_;
            return;
        }
        if (event.type == EV_KEY && event.code < kKeyCodeCount) {
            const int button = controller_.buttons[event.code];
            if (button >= 0) {
                const auto index = static_cast<std::size_t>(button);
                if (event.value == 0) {
                    held_[index] = false;
                    releasedSincePoll_[index] = true;
                } else if (event.value == 1) { // 2 is the kernel's repeat of a held key
                    held_[index] = true;
                    pressedSincePoll_[index] = true;
                    pressedAfterRelease_[index] = releasedSincePoll_[index];
                } else {
                    held_[index] = true;
                }
            }
        } else if (event.type == EV_ABS && event.code >= kFirstHatAxis &&
                   event.code < kFirstHatAxis + 2 * kPovCount) {
            const unsigned axis = event.code - kFirstHatAxis;
            if ((controller_.hats & (1u << (axis / 2))) != 0) {
                SetHatAxis(axis / 2, axis % 2 == 0, event.value, true);
            }
        }
    }

    // Reads what is pending, whole records at a time; a record split across
    // reads waits for its rest. False when the device is gone (ENODEV) or
    // fails. An event node never reads 0 bytes; a FIFO standing in for one
    // does once its writer, the stand-in for the kernel, has gone.
    bool Drain() {
        constexpr int kMaxReads = 16; // bounds a poll against a device that never pauses
        for (int reads = 0; reads < kMaxReads; ++reads) {
            const ssize_t got = read(fd_, buffer_ + pendingBytes_, sizeof buffer_ - pendingBytes_);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            if (got == 0) {
                return false;
            }
            const std::size_t available = pendingBytes_ + static_cast<std::size_t>(got);
            std::size_t at = 0;
            for (; available - at >= sizeof(input_event); at += sizeof(input_event)) {
                input_event event;
                std::memcpy(&event, buffer_ + at, sizeof event);
                Apply(event);
            }
            pendingBytes_ = available - at;
            std::memmove(buffer_, buffer_ + at, pendingBytes_);
        }
        return true;
    }

    EvdevController controller_;
    std::string nodePath_;
    int fd_ = -1;
    int openError_ = 0;
    std::uint32_t stateSize_ = 0; // of the format set; 0 before one
    bool notify_ = false;
    bool gone_ = false;
    bool canQueryKeys_ = false;
    bool discarding_ = false;
    // What is held now, after the events read so far.
    std::array<bool, kSlotCount> held_{};
    std::array<bool, kSlotCount> pressedSincePoll_{};
    std::array<bool, kSlotCount> releasedSincePoll_{};
    std::array<bool, kSlotCount> pressedAfterRelease_{};
    // What the previous poll showed, and a press it still owes the next one.
    std::array<bool, kSlotCount> reportedHeld_{};
    std::array<bool, kSlotCount> pressOwed_{};
    unsigned char buffer_[64 * sizeof(input_event)] = {};
    std::size_t pendingBytes_ = 0;
};

void EncodeInstance(unsigned number, ControllerInstance* instance) {
    *instance = ControllerInstance{};
    StoreLittleEndian32(instance->guidInstance, number);
}

unsigned DecodeInstance(const ControllerInstance& instance) {
    const std::uint8_t* b = instance.guidInstance;
    return static_cast<unsigned>(b[0]) | static_cast<unsigned>(b[1]) << 8 |
           static_cast<unsigned>(b[2]) << 16 | static_cast<unsigned>(b[3]) << 24;
}

class EvdevService final : public GameControllerService {
public:
    explicit EvdevService(std::string root) : root_(std::move(root)) {}

    ControllerResult EnumDevices(std::uint32_t deviceClass, EnumDevicesCallback callback, void* context,
                                 std::uint32_t) override {
        if (callback == nullptr) {
            return kDiErrInvalidParam;
        }
        try {
            FindControllers(deviceClass);
        } catch (const std::bad_alloc&) {
            return kDiErrOutOfMemory;
        }
        for (const EvdevController& controller : controllers_) {
            ControllerInstance instance;
            EncodeInstance(controller.number, &instance);
            if (callback(&instance, context) == kEnumStop) {
                break;
            }
        }
        return kDiOk;
    }

    ControllerResult CreateDevice(const ControllerInstance& instance,
                                  std::unique_ptr<GameControllerDevice>* device) override {
        const unsigned number = DecodeInstance(instance);
        for (const EvdevController& controller : controllers_) {
            if (controller.number == number) {
                try {
                    *device = std::make_unique<EvdevDevice>(controller, root_ + "/dev/input/event" +
                                                                            std::to_string(number));
                } catch (const std::bad_alloc&) {
                    return kDiErrOutOfMemory;
                }
                return kDiOk;
            }
        }
        return kDiErrDeviceNotRegistered;
    }

private:
    void FindControllers(std::uint32_t deviceClass) {
        controllers_.clear();
        // Every device here is a game controller: the "all devices" class finds the same.
        if (deviceClass != kGameControllerClass && deviceClass != 0) {
            return;
        }
        const std::string classFolder = root_ + "/sys/class/input";
        std::vector<unsigned> numbers;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(classFolder, error), end; !error && entry != end;
             entry.increment(error)) {
            unsigned number = 0;
            if (EventNumber(entry->path().filename().c_str(), &number)) {
                numbers.push_back(number);
            }
        }
        std::sort(numbers.begin(), numbers.end());

        for (unsigned number : numbers) {
            const std::string device = classFolder + "/event" + std::to_string(number) + "/device";
            std::string text;
            Capabilities capabilities;
            if (!ReadAttribute(device + "/capabilities/key", &text) ||
                !ParseBitmap(text, &capabilities.keys)) {
                continue;
            }
            // A device without axes or properties has no such file, or shows 0.
            if (!ReadAttribute(device + "/capabilities/abs", &text) ||
                !ParseBitmap(text, &capabilities.axes)) {
                capabilities.axes.reset();
            }
            if (!ReadAttribute(device + "/properties", &text) ||
                !ParseBitmap(text, &capabilities.properties)) {
                capabilities.properties.reset();
            }
            if (!IsGameController(capabilities)) {
                continue;
            }
            EvdevController controller;
            controller.number = number;
            controller.buttons = NumberButtons(capabilities.keys);
            for (std::int16_t button : controller.buttons) {
                controller.buttonCount += button >= 0 ? 1u : 0u;
            }
            controller.hats = HatsOf(capabilities.axes);
            if (ReadAttribute(device + "/name", &controller.name) && !controller.name.empty() &&
                controller.name.back() == '\n') {
                controller.name.pop_back();
            }
            controllers_.push_back(std::move(controller));
        }
    }

    std::string root_;
    std::vector<EvdevController> controllers_;
};

} // namespace

ControllerResult CreateSystemGameControllerService(std::unique_ptr<GameControllerService>* service) {
    // Read on the main thread at start-up, before any other thread runs.
    const char* root = std::getenv("PITCHWORK_INPUT_ROOT"); // NOLINT(concurrency-mt-unsafe)
    try {
        *service = std::make_unique<EvdevService>(root != nullptr ? root : "");
    } catch (const std::bad_alloc&) {
        return kDiErrOutOfMemory;
    }
    return kDiOk;
}

WindowHandle GetActiveWindowHandle() {
    return nullptr;
}

ProductText ProductTextFromConfigured(const std::string& name) {
    return name;
}

} // namespace platform
