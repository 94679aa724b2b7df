// The Linux controller service over fake input trees whose event nodes are
// FIFOs the tests write event records into.
#include "platform/game_controller.h"
#include "platform/wait_set.h"
#include "tests/support/input_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using platform::kDiOk;
using testsupport::EventRecord;
using testsupport::InputTree;
using testsupport::KeyBitmapText;

constexpr unsigned kEvSyn = 0, kEvKey = 1, kEvAbs = 3;
constexpr unsigned kSynReport = 0, kSynDropped = 3;

std::int32_t Collect(const platform::ControllerInstance* instance, void* context) {
    static_cast<std::vector<platform::ControllerInstance>*>(context)->push_back(*instance);
    return platform::kEnumContinue;
}

std::string Hex(platform::ControllerResult result) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(result));
    return text;
}

class Evdev : public testing::Test {
protected:
    void SetUp() override { setenv("PITCHWORK_INPUT_ROOT", tree_.Root().c_str(), 1); }
    void TearDown() override { unsetenv("PITCHWORK_INPUT_ROOT"); }

    // Every controller the service finds, created but not yet configured.
    std::vector<std::unique_ptr<platform::GameControllerDevice>> Devices() {
        std::vector<std::unique_ptr<platform::GameControllerDevice>> devices;
        EXPECT_EQ(platform::CreateSystemGameControllerService(&service_), kDiOk);
        std::vector<platform::ControllerInstance> found;
        EXPECT_EQ(
            service_->EnumDevices(platform::kGameControllerClass, Collect, &found, platform::kAllDevices),
            kDiOk);
        for (const auto& instance : found) {
            std::unique_ptr<platform::GameControllerDevice> device;
            EXPECT_EQ(service_->CreateDevice(instance, &device), kDiOk);
            devices.push_back(std::move(device));
        }
        return devices;
    }

    static std::string Name(platform::GameControllerDevice& device) {
        platform::DeviceInformationRecord information;
        EXPECT_EQ(device.GetDeviceInfo(&information), kDiOk);
        return information.tszProductName;
    }

    static void Acquire(platform::GameControllerDevice& device) {
        EXPECT_EQ(device.SetCooperativeLevel(nullptr, platform::kCooperativeNonExclusive |
                                                          platform::kCooperativeBackground),
                  kDiOk);
        EXPECT_EQ(device.SetDataFormat(), kDiOk);
        EXPECT_EQ(device.Acquire(), kDiOk);
    }

    static std::array<std::uint8_t, platform::kJoystickStateSize>
    State(platform::GameControllerDevice& device) {
        std::array<std::uint8_t, platform::kJoystickStateSize> state;
        state.fill(0x5A);
        EXPECT_EQ(device.GetDeviceState(platform::kJoystickStateSize, state.data()), kDiOk);
        return state;
    }

    // The 80-byte state with these buttons held: axes and sliders 0, hats centred.
    static std::array<std::uint8_t, platform::kJoystickStateSize> Expected(std::initializer_list<int> held) {
        std::array<std::uint8_t, platform::kJoystickStateSize> state{};
        for (std::size_t at = 32; at < 48; ++at) {
            state[at] = 0xFF;
        }
        for (int button : held) {
            state[platform::kJoystickButtonsOffset + static_cast<std::size_t>(button)] = 0x80;
        }
        return state;
    }

    static std::string Key(unsigned code, int value) {
        return EventRecord(kEvKey, code, value) + EventRecord(kEvSyn, kSynReport, 0);
    }

    InputTree tree_;
    std::unique_ptr<platform::GameControllerService> service_;
};

TEST_F(Evdev, FindsGameControllersByTheirButtonsInAscendingOrder) {
    struct Case {
        unsigned number;
        std::string keys;
        bool controller;
        std::string axes = {};       // capabilities/abs; none when empty
        std::string properties = {}; // properties; none when empty
    };
    constexpr unsigned kAbsX = 0, kAbsY = 1, kAbsZ = 2, kAbsThrottle = 6, kAbsWheel = 8;
    constexpr unsigned kLeft = 0x110, kRight = 0x111, kMiddle = 0x112, kSide = 0x113;
    constexpr unsigned kToolPen = 0x140, kToolFinger = 0x145, kTouch = 0x14a, kToolDoubleTap = 0x14d;
    const std::string accelerometer = KeyBitmapText({6});
    const Case cases[] = {
        {0, KeyBitmapText({30, 31, 57}), false},    // keyboard
        {1, KeyBitmapText({0x110, 0x111}), false},  // mouse
        {2, KeyBitmapText({0x100, 0x109}), false},  // only the miscellaneous buttons
        {3, KeyBitmapText({0x120}), true},          // joystick
        {4, KeyBitmapText({0x12f}), true},          //
        {5, KeyBitmapText({0x130}), true},          // gamepad
        {6, KeyBitmapText({0x13f}), true},          //
        {7, KeyBitmapText({0x140, 0x14a}), false},  // pen and touch
        {8, KeyBitmapText({0x2bf}), false},         //
        {9, KeyBitmapText({0x2c0}), true},          // further joystick buttons
        {10, KeyBitmapText({0x2e7}), true},         //
        {11, KeyBitmapText({0x2e8, 0x2ff}), false}, //
        {12, "", false},                            //
        {13, "12x 0 0 0 0\n", false},               // not a bitmap
        {14, "100000000 0 0 0 0\n", true},          // 0x120: the last word holds bits 0-63
        {15, "0 0 0 0 100000000\n", false},         // bit 32
        {16, "ffffffff00000000 0 0 0 0\n", true},   //
        // Joystick axes with buttons, as the joystick interface takes them.
        {20, KeyBitmapText({0x100}), true, KeyBitmapText({kAbsX})},
        {21, KeyBitmapText({0x104}), true, KeyBitmapText({kAbsThrottle})},
        {22, KeyBitmapText({0x2ff}), true, KeyBitmapText({kAbsWheel})},
        {23, KeyBitmapText({kLeft, kRight}), true, KeyBitmapText({kAbsX, kAbsY, kAbsZ})},
        {24, KeyBitmapText({kLeft, kRight, kMiddle, kSide}), true, KeyBitmapText({kAbsX, kAbsY})},
        {25, KeyBitmapText({0x100}), false, KeyBitmapText({kAbsY, kAbsZ})}, // no joystick axis
        {26, KeyBitmapText({30, 0xff}), false, KeyBitmapText({kAbsX})},     // keys, no buttons
        {27, "0\n", false, KeyBitmapText({kAbsX, kAbsThrottle})},           // no buttons at all
        {28, KeyBitmapText({kLeft, kRight, kMiddle}), false, KeyBitmapText({kAbsX, kAbsY})}, // absolute mouse
        {29, KeyBitmapText({kTouch, kLeft}), false, KeyBitmapText({kAbsX, kAbsY})},          // touchpad
        {30, KeyBitmapText({kToolPen, 0x14b}), false, KeyBitmapText({kAbsX, kAbsY})},        // tablet
        {31, KeyBitmapText({kToolFinger, kLeft}), false, KeyBitmapText({kAbsX})},            //
        {32, KeyBitmapText({kToolDoubleTap, kLeft}), false, KeyBitmapText({kAbsX})},         //
        {33, KeyBitmapText({0x120, kTouch}), false, KeyBitmapText({kAbsX})},        // joystick buttons too
        {34, KeyBitmapText({0x130}), false, KeyBitmapText({kAbsX}), accelerometer}, // motion sensor
        {35, KeyBitmapText({0x100}), true, KeyBitmapText({kAbsX}), KeyBitmapText({0})}, // another property
        {36, KeyBitmapText({0x100}), false, "x1\n"},                                    // not a bitmap
        {100, KeyBitmapText({0x121, 30}), true},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const std::string name = "device " + std::to_string(c.number);
        tree_.AddDevice(c.number, c.keys, name + "\n");
        if (!c.axes.empty()) {
            tree_.SetAttribute(c.number, "capabilities/abs", c.axes);
        }
        if (!c.properties.empty()) {
            tree_.SetAttribute(c.number, "properties", c.properties);
        }
        if (c.controller) {
            expected.push_back(name);
        }
    }
    // Entries other than eventN are not devices, whatever they hold.
    for (const char* other : {"input3", "js0", "event", "event7a"}) {
        const auto device = tree_.Root() / "sys/class/input" / other / "device";
        std::filesystem::create_directories(device / "capabilities");
        std::FILE* keys = std::fopen((device / "capabilities/key").c_str(), "w");
        ASSERT_NE(keys, nullptr);
        (void)std::fputs(KeyBitmapText({0x120}).c_str(), keys);
        (void)std::fclose(keys);
    }

    std::vector<std::string> names;
    for (auto& device : Devices()) {
        names.push_back(Name(*device));
    }
    EXPECT_EQ(names, expected);
}

TEST_F(Evdev, ProductNameLosesOnlyItsFinalLineFeed) {
    const std::string names[] = {"Saitek\xC2\xAE X52\n", "No line feed", "Two\n\n", "\n"};
    unsigned number = 0;
    for (const std::string& name : names) {
        tree_.AddDevice(number++, KeyBitmapText({0x130}), name);
    }
    std::vector<std::string> found;
    for (auto& device : Devices()) {
        found.push_back(Name(*device));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"Saitek\xC2\xAE X52", "No line feed", "Two\n", ""}));
}

TEST_F(Evdev, ButtonsAreNumberedAsTheJoystickInterfaceDoes) {
    // A stick with twelve joystick buttons and one miscellaneous button, and a
    // gamepad with its d-pad buttons.
    tree_.AddDevice(3,
                    KeyBitmapText({0x100, 0x120, 0x121, 0x122, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128,
                                   0x129, 0x12a, 0x12b}),
                    "Stick\n");
    tree_.AddDevice(5,
                    KeyBitmapText({0x130, 0x131, 0x133, 0x134, 0x136, 0x137, 0x13a, 0x13b, 0x13c, 0x13d,
                                   0x13e, 0x2c0, 0x2c1, 0x2c2, 0x2c3}),
                    "Pad\n");
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 2u);
    tree_.Attach(3);
    tree_.Attach(5);
    const unsigned nodes[] = {3, 5};
    for (auto& device : devices) {
        Acquire(*device);
    }

    struct Case {
        int device;
        unsigned code;
        int button; // -1: no button
    };
    const Case cases[] = {
        {0, 0x120, 0},  {0, 0x125, 5},  {0, 0x12b, 11}, {0, 0x100, 12}, {0, 0x101, -1}, {0, 0x130, -1},
        {1, 0x130, 0},  {1, 0x131, 1},  {1, 0x133, 2},  {1, 0x134, 3},  {1, 0x136, 4},  {1, 0x137, 5},
        {1, 0x13a, 6},  {1, 0x13b, 7},  {1, 0x13c, 8},  {1, 0x13d, 9},  {1, 0x13e, 10}, {1, 0x2c0, 11},
        {1, 0x2c3, 14}, {1, 0x132, -1}, {1, 0x120, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << ", key code 0x" << std::hex << c.code);
        auto& device = *devices[static_cast<std::size_t>(c.device)];
        tree_.Write(nodes[c.device], Key(c.code, 1));
        EXPECT_EQ(State(device), c.button >= 0 ? Expected({c.button}) : Expected({}));
        tree_.Write(nodes[c.device], Key(c.code, 0));
        EXPECT_EQ(State(device), Expected({}));
    }
}

TEST_F(Evdev, HatsAndButtonsBeyondTheEightyByteState) {
    // 16 joystick buttons and 40 more (numbered 16 to 55); hats 0 and 2.
    std::vector<unsigned> codes;
    for (unsigned code = 0x120; code <= 0x12f; ++code) {
        codes.push_back(code);
    }
    for (unsigned code = 0x2c0; code <= 0x2e7; ++code) {
        codes.push_back(code);
    }
    tree_.AddDevice(4, KeyBitmapText(codes), "Throttle\n");
    tree_.SetAttribute(4, "capabilities/abs", KeyBitmapText({0, 1, 0x10, 0x11, 0x14}));
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    auto& throttle = *devices[0];
    platform::ControllerCapabilities capabilities;
    ASSERT_EQ(throttle.GetCapabilities(&capabilities), kDiOk);
    EXPECT_EQ(capabilities.buttons, 56u);
    EXPECT_EQ(capabilities.hats, 0b101u);

    tree_.Attach(4);
    EXPECT_EQ(throttle.SetExtendedDataFormat(), kDiOk);
    EXPECT_EQ(throttle.Acquire(), kDiOk);
    EXPECT_EQ(throttle.SetDataFormat(), platform::kDiErrAcquired);
    platform::JoystickStateRecord small{};
    EXPECT_EQ(throttle.GetDeviceState(platform::kJoystickStateSize, &small), platform::kDiErrInvalidParam);

    auto read = [&throttle] {
        platform::ExtendedStateRecord state{};
        EXPECT_EQ(throttle.GetDeviceState(platform::kExtendedStateSize, &state), kDiOk);
        return state;
    };
    auto abs = [](unsigned code, int value) {
        return EventRecord(kEvAbs, code, value) + EventRecord(kEvSyn, kSynReport, 0);
    };
    struct Step {
        const char* what;
        std::string events;
        std::uint32_t pov0, pov2;
    };
    const std::uint32_t centred = platform::kPovCentred;
    const Step steps[] = {
        {"at rest", "", centred, centred},
        {"up", abs(0x11, -1), 0, centred},
        {"up and right", abs(0x10, 1), 4500, centred},
        {"right", abs(0x11, 0), 9000, centred},
        {"down and right", abs(0x11, 1), 13500, centred},
        {"down and left, in one report", abs(0x10, -1), 22500, centred},
        {"left", abs(0x11, 0), 27000, centred},
        {"back to rest", abs(0x10, 0), centred, centred},
        {"hat 2 down; hat 1 has no axis here", abs(0x15, 1) + abs(0x13, 1), centred, 18000},
        {"hat 2 back to rest", abs(0x15, 0), centred, centred},
        // Tapped between two reads: up shows once, then the rest.
        {"hat 0 tapped up", abs(0x11, -1) + abs(0x11, 0), 0, centred},
        {"after the tap", "", centred, centred},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.events.empty()) {
            tree_.Write(4, step.events);
        }
        const platform::ExtendedStateRecord state = read();
        EXPECT_EQ(state.rgdwPOV[0], step.pov0);
        EXPECT_EQ(state.rgdwPOV[1], centred);
        EXPECT_EQ(state.rgdwPOV[2], step.pov2);
    }

    tree_.Write(4, Key(0x2e7, 1) + Key(0x2c0, 1));
    platform::ExtendedStateRecord state = read();
    std::vector<int> held;
    for (std::size_t button = 0; button < platform::kExtendedButtonCount; ++button) {
        if (state.rgbButtons[button] != 0) {
            held.push_back(static_cast<int>(button));
        }
    }
    EXPECT_EQ(held, (std::vector<int>{16, 55}));
}

TEST_F(Evdev, EventsArrivingBetweenPolls) {
    tree_.AddDevice(2, KeyBitmapText({0x120, 0x121, 0x122, 0x123, 0x124, 0x125}), "Stick\n");
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    auto& stick = *devices[0];
    Acquire(stick);
    tree_.Attach(2);

    EXPECT_EQ(stick.Poll(), platform::kDiNoEffect); // events arrive by themselves
    EXPECT_EQ(State(stick), Expected({}));

    // Several changes at once; an axis event is no button; a repeat holds.
    // Button 0, pressed and released between two polls, is held for one poll.
    tree_.Write(2, EventRecord(kEvKey, 0x120, 1) + EventRecord(kEvKey, 0x123, 1) +
                       EventRecord(kEvAbs, 0, 512) + EventRecord(kEvKey, 0x120, 0) +
                       EventRecord(kEvKey, 0x125, 2) + EventRecord(kEvSyn, kSynReport, 0));
    EXPECT_EQ(State(stick), Expected({0, 3, 5}));
    EXPECT_EQ(State(stick), Expected({3, 5}));

    // A record split across two writes counts once it is whole.
    const std::string press = EventRecord(kEvKey, 0x121, 1);
    tree_.Write(2, press.substr(0, 10));
    EXPECT_EQ(State(stick), Expected({3, 5}));
    tree_.Write(2, press.substr(10));
    EXPECT_EQ(State(stick), Expected({1, 3, 5}));

    // The kernel's key state cannot be asked through a FIFO: the events after
    // a report of lost events still count.
    tree_.Write(2, EventRecord(kEvSyn, kSynDropped, 0) + Key(0x122, 1) + Key(0x125, 0));
    EXPECT_EQ(State(stick), Expected({1, 2, 3}));

    // More events than one read takes; a button pressed fifty times before
    // one poll is held for that poll only.
    std::string burst;
    for (int i = 0; i < 100; ++i) {
        burst += EventRecord(kEvKey, 0x124, i % 2 == 0 ? 1 : 0);
    }
    burst += Key(0x121, 0);
    tree_.Write(2, burst);
    EXPECT_EQ(State(stick), Expected({2, 3, 4}));
    EXPECT_EQ(State(stick), Expected({2, 3}));

    // Released and pressed again before one poll: the release shows now and
    // the new press at the next poll, so the second press is not lost.
    tree_.Write(2, Key(0x123, 0) + Key(0x123, 1));
    EXPECT_EQ(State(stick), Expected({2}));
    EXPECT_EQ(State(stick), Expected({2, 3}));
    // The same, let go again before that poll: one press all the same.
    tree_.Write(2, Key(0x123, 0) + Key(0x123, 1) + Key(0x123, 0));
    EXPECT_EQ(State(stick), Expected({2}));
    EXPECT_EQ(State(stick), Expected({2, 3}));
    EXPECT_EQ(State(stick), Expected({2}));
    // A repeat of a held key is no new press.
    tree_.Write(2, EventRecord(kEvKey, 0x122, 2));
    EXPECT_EQ(State(stick), Expected({2}));
}

TEST_F(Evdev, AnnouncesChangesThroughItsNodeAndTellsWhatIsStillToShow) {
    tree_.AddDevice(2, KeyBitmapText({0x120, 0x121}), "Stick\n");
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    auto& stick = *devices[0];
    EXPECT_FALSE(stick.InputSignal().Present()); // not asked to
    EXPECT_EQ(stick.SetEventNotification(), kDiOk);
    EXPECT_FALSE(stick.InputSignal().Present()); // not acquired yet
    Acquire(stick);
    tree_.Attach(2);
    const platform::Waitable signal = stick.InputSignal();
    ASSERT_TRUE(signal.Present());
    platform::WaitSet waits;

    // Before each read: what arrives (the signal then announces it, and is
    // silent otherwise); then what the read shows, and whether the next read
    // would show more though nothing new arrives.
    struct Read {
        std::string arriving;
        std::vector<int> held;
        bool pending;
    };
    const Read reads[] = {
        {"", {}, false},
        {Key(0x120, 1), {0}, false},
        // A short press shows as held, and as released at the next read.
        {Key(0x121, 1) + Key(0x121, 0), {0, 1}, true},
        {"", {0}, false},
        // Held, let go and pressed again: released now, held next.
        {Key(0x120, 0) + Key(0x120, 1), {}, true},
        {"", {0}, false},
        // Pressed again while the release of a short press is still to show:
        // the release shows first, and the new press after it.
        {Key(0x121, 1) + Key(0x121, 0), {0, 1}, true},
        {Key(0x121, 1), {0}, true},
        {"", {0, 1}, false},
        {Key(0x121, 0), {0}, false},
    };
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        SCOPED_TRACE(i);
        const Read& read = reads[i];
        if (read.arriving.empty()) {
            EXPECT_EQ(waits.Wait(signal, 0), platform::WaitEnd::TimedOut);
        } else {
            tree_.Write(2, read.arriving);
            EXPECT_EQ(waits.Wait(signal, platform::kWaitForever), platform::WaitEnd::Signalled);
        }
        auto expected = Expected({});
        for (int button : read.held) {
            expected[platform::kJoystickButtonsOffset + static_cast<std::size_t>(button)] = 0x80;
        }
        EXPECT_EQ(State(stick), expected);
        EXPECT_EQ(stick.StatePending(), read.pending);
    }

    // Gone: nothing left to wait on.
    tree_.Unplug(2);
    EXPECT_EQ(waits.Wait(signal, platform::kWaitForever), platform::WaitEnd::Signalled);
    std::array<std::uint8_t, platform::kJoystickStateSize> state{};
    EXPECT_EQ(stick.GetDeviceState(platform::kJoystickStateSize, state.data()), platform::kDiErrInputLost);
    EXPECT_FALSE(stick.InputSignal().Present());
    EXPECT_FALSE(stick.StatePending());
}

TEST_F(Evdev, NodeThatDisappearsIsLostForGood) {
    tree_.AddDevice(4, KeyBitmapText({0x120, 0x121}), "Stick\n");
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    auto& stick = *devices[0];
    Acquire(stick);
    tree_.Write(4, Key(0x121, 1));
    EXPECT_EQ(State(stick), Expected({1}));

    tree_.Unplug(4);
    std::array<std::uint8_t, platform::kJoystickStateSize> state{};
    EXPECT_EQ(stick.GetDeviceState(platform::kJoystickStateSize, state.data()), platform::kDiErrInputLost);
    EXPECT_EQ(stick.GetDeviceState(platform::kJoystickStateSize, state.data()), platform::kDiErrNotAcquired);
    EXPECT_EQ(stick.Poll(), platform::kDiErrNotAcquired);

    // The number may come back as another device: only a new listing finds it.
    tree_.AddDevice(4, KeyBitmapText({0x120, 0x121}), "Stick\n");
    tree_.Attach(4);
    EXPECT_EQ(stick.Acquire(), platform::kDiErrUnplugged);
    auto again = Devices();
    ASSERT_EQ(again.size(), 1u);
    Acquire(*again[0]);
    EXPECT_EQ(State(*again[0]), Expected({}));
}

TEST_F(Evdev, ReadsOnlyOnceAcquired) {
    tree_.AddDevice(1, KeyBitmapText({0x120}), "Stick\n");
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    auto& stick = *devices[0];
    std::array<std::uint8_t, platform::kJoystickStateSize> state{};
    EXPECT_EQ(stick.Acquire(), platform::kDiErrInvalidParam); // no data format yet
    EXPECT_EQ(stick.GetDeviceState(platform::kJoystickStateSize, state.data()), platform::kDiErrNotAcquired);
    Acquire(stick);
    EXPECT_EQ(stick.GetDeviceState(platform::kJoystickStateSize - 1, state.data()),
              platform::kDiErrInvalidParam);
    platform::DeviceInformationRecord information;
    information.dwSize = 1000;
    EXPECT_EQ(stick.GetDeviceInfo(&information), platform::kDiErrInvalidParam);
}

// Root reads any file: take away the capabilities that let it, so that the
// file's mode decides.
bool DropFileAccessOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(Evdev, DeviceThatCannotBeOpenedStaysListedAndFailsToRead) {
    tree_.AddDevice(1, KeyBitmapText({0x120}), "Locked\n");
    tree_.AddDevice(2, KeyBitmapText({0x120}), "Unplugged\n", InputTree::Node::Missing);
    ASSERT_EQ(chmod(tree_.NodePath(1).c_str(), 0), 0);

    // Each device: its name, what acquiring and reading answer, its problem.
    auto probe = [this] {
        std::string report;
        for (auto& device : Devices()) {
            std::array<std::uint8_t, platform::kJoystickStateSize> state{};
            report += Name(*device) + "\n";
            device->SetDataFormat();
            report += Hex(device->Acquire()) + " ";
            report += Hex(device->GetDeviceState(platform::kJoystickStateSize, state.data())) + "\n";
            report += device->AccessProblem() + "\n";
        }
        return report;
    };

    std::string report;
    if (geteuid() != 0) {
        report = probe();
    } else {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            const std::string text = DropFileAccessOverride() ? probe() : "cannot drop privileges";
            const ssize_t written = write(channel[1], text.data(), text.size());
            _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        close(channel[1]);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(channel[0], buffer, sizeof buffer)) > 0) {
            report.append(buffer, static_cast<std::size_t>(got));
        }
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    EXPECT_EQ(report, "Locked\n80070005 8007000c\ncannot open " + tree_.NodePath(1).string() +
                          ": Permission denied; this user needs read access to it\n"
                          "Unplugged\n80004005 8007000c\ncannot open " +
                          tree_.NodePath(2).string() + ": No such file or directory\n");
}

} // namespace
